#include "EmbeddedTypeface.h"

namespace style::detail
{

// The framework's fonts on the Mac come from the system's font service, which reads no folder of its own here.
void leaveSystemFontFoldersUnread() {}

juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size)
{
    return juce::Typeface::createSystemTypefaceFor (data, size);
}

} // namespace style::detail
