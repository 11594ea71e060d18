#pragma once

#include <cstddef>

#include <juce_graphics/juce_graphics.h>

namespace style::detail
{

/** Makes the framework list no fonts installed on the system when it makes its first typeface: every font this
    program draws with is embedded. Call it first in main, while the process has a single thread (it may set an
    environment variable, which another thread reading the environment at the same moment could see torn). */
void leaveSystemFontFoldersUnread();

/** A typeface made from a font file in memory, without reading the fonts installed on the system. */
juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size);

} // namespace style::detail
