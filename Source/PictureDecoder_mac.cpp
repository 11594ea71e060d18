#include "PictureDecoder.h"

namespace picture
{

// The framework decodes through the system's image service here.
juce::Image decodePng (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    return juce::ImageFileFormat::loadFrom (data, size);
}

} // namespace picture
