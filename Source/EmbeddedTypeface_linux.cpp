#include "EmbeddedTypeface.h"

#include <cstdlib>

#include "Memory.h"

namespace style::detail
{

void leaveSystemFontFoldersUnread()
{
    // The framework's FreeType typeface list, made with the first typeface of the process, reads every file of the
    // system's font folders (or of the folders JUCE_FONT_PATH names), even when that typeface comes from memory.
    // A path that holds no fonts leaves the folders unread, unless the user has named folders of their own. It is
    // set once, before any thread exists, and never taken back; the flashing programs and the browser started
    // from here inherit it and do not read it.
    if (std::getenv ("JUCE_FONT_PATH") == nullptr)
        ::setenv ("JUCE_FONT_PATH", "/dev/null", 0);
}

juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size)
{
    // The typeface keeps a copy of the font file: the embedded bytes, read to make it, need not stay resident.
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    memory::releaseResidentPages (data, size);
    return typeface;
}

} // namespace style::detail
