#include "EmbeddedTypeface.h"

namespace style::detail
{

juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size)
{
    return juce::Typeface::createSystemTypefaceFor (data, size);
}

} // namespace style::detail
