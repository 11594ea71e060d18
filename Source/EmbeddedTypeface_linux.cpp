#include "EmbeddedTypeface.h"

#include <cstdlib>

namespace style::detail
{

juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size)
{
    // The framework's FreeType typeface list, made with the first typeface of the process, reads every file of the
    // system's font folders (or of the folders JUCE_FONT_PATH names), even when that typeface comes from memory.
    // Every font this program draws with is embedded, so the list is made with a path that holds no fonts,
    // unless the user has named folders of their own.
    if (std::getenv ("JUCE_FONT_PATH") != nullptr)
        return juce::Typeface::createSystemTypefaceFor (data, size);
    ::setenv ("JUCE_FONT_PATH", "/dev/null", 1);
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    ::unsetenv ("JUCE_FONT_PATH");
    return typeface;
}

} // namespace style::detail
