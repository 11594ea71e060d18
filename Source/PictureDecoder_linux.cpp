#include "PictureDecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include <png.h>

namespace picture
{

namespace
{

// libpng reports an error by a long jump out of the call that met it, past every C++ destructor on the way: the
// functions that call libpng below hold no object that has one, and what they hand back is set before the jump
// can happen or read after it cannot.

struct Source
{
    const png_byte* bytes;
    std::size_t size;
    std::size_t position;
};

void readSource (png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<Source*> (png_get_io_ptr (png));
    if (count > source->size - source->position)
        png_error (png, "truncated");
    std::memcpy (out, source->bytes + source->position, count);
    source->position += count;
}

[[noreturn]] void jumpOnError (png_structp png, png_const_charp)
{
    std::longjmp (png_jmpbuf (png), 1);
}

void ignoreWarning (png_structp, png_const_charp) {}

struct Header
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool hasAlpha = false;
};

/** Reads the header and sets the reading up for 8-bit RGBA rows, as the framework's decoder does. */
bool readHeader (png_structp png, png_infop info, Header& header)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;
    png_read_info (png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (png, info, &header.width, &header.height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    header.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 16)
        png_set_strip_16 (png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
        png_set_expand (png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);
    if (png_get_valid (png, info, PNG_INFO_tRNS) != 0)
        png_set_expand (png);
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling (png);
    png_read_update_info (png, info);
    return png_get_rowbytes (png, info) == static_cast<png_size_t> (header.width) * 4;
}

bool readRows (png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;
    png_read_image (png, rows);
    png_read_end (png, info);
    return true;
}

/** RGBA bytes, read into the image's own rows, made premultiplied ARGB in place. */
void premultiplyInPlace (const juce::Image::BitmapData& pixels)
{
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* p = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width; ++x, p += pixels.pixelStride)
        {
            juce::PixelARGB argb;
            argb.setARGB (p[3], p[0], p[1], p[2]);
            argb.premultiply();
            std::memcpy (p, &argb, sizeof (argb));
        }
    }
}

juce::Image decodeWith (png_structp png, png_infop info, Source& source)
{
    png_set_read_fn (png, &source, readSource);
    Header header;
    if (! readHeader (png, info, header))
        return {};
    if (! header.hasAlpha)
    {
        // Pictures without alpha are not embedded; the framework's decoder gives them their RGB image.
        return juce::ImageFileFormat::loadFrom (source.bytes, source.size);
    }
    const auto width = static_cast<int> (header.width);
    const auto height = static_cast<int> (header.height);
    if (width <= 0 || height <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    bool complete = false;
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        if (pixels.pixelStride != 4)
            return juce::ImageFileFormat::loadFrom (source.bytes, source.size);
        std::vector<png_bytep> rows (static_cast<std::size_t> (height));
        for (int y = 0; y < height; ++y)
            rows[static_cast<std::size_t> (y)] = pixels.getLinePointer (y);
        complete = readRows (png, info, rows.data());
        if (complete)
            premultiplyInPlace (pixels);
    }
    return complete ? image : juce::Image();
}

} // namespace

juce::Image decodePng (const void* data, std::size_t size)
{
    if (data == nullptr || size < 8 || png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) != 0)
        return {};
    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (png == nullptr)
        return {};
    auto* info = png_create_info_struct (png);
    juce::Image image;
    if (info != nullptr)
    {
        Source source{static_cast<const png_byte*> (data), size, 0};
        image = decodeWith (png, info, source);
    }
    png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
    return image;
}

} // namespace picture
