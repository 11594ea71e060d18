#pragma once

#include <cstddef>

#include <juce_graphics/juce_graphics.h>

namespace picture
{

/** Decodes an embedded PNG picture into an image with the same pixels as the framework's decoder gives (ARGB,
    premultiplied), with no copy of the picture beside the image while it is decoded. Data that is not a PNG
    picture, or does not decode, gives an empty image; nothing is printed or logged. */
juce::Image decodePng (const void* data, std::size_t size);

} // namespace picture
