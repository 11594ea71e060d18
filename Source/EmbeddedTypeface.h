#pragma once

#include <cstddef>

#include <juce_graphics/juce_graphics.h>

namespace style::detail
{

/** A typeface made from a font file in memory, without reading the fonts installed on the system. */
juce::Typeface::Ptr makeEmbeddedTypeface (const void* data, std::size_t size);

} // namespace style::detail
