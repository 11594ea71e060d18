/*
 * Tests the PNG decoder and the release of memory pages that hold embedded data. Small PNG files
 * are assembled byte by byte here, so their expected pixels can be worked out by hand, while the
 * embedded pictures are compared with what the framework's own decoder gives. Damaged input has to
 * give an invalid image with nothing on stderr. On Linux, a further test asks the kernel which
 * pages of an embedded font are present before and after it is read again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "BinaryData.h"
#include "Memory.h"
#include "PictureDecoder.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

/** The image's pixels as stored, row by row (the framework's premultiplied ARGB words). */
std::vector<std::uint32_t> storedPixels (const juce::Image& image)
{
    std::vector<std::uint32_t> pixels;
    // The loop below reads each pixel as a PixelARGB, so an invalid image or another pixel format
    // gives an empty list instead.
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB)
        return pixels;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            pixels.push_back (reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getNativeARGB());
    return pixels;
}

// Most significant byte first, as PNG stores its integers: 3 is appended as 0, 0, 0, 3.
void appendBigEndian (Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<std::uint8_t> (value >> shift));
}

void appendChunk (Bytes& out, const char* type, const Bytes& payload)
{
    // The length counts the payload alone, whereas the checksum below covers the four type letters
    // and the payload. An empty IEND therefore has length 0 but still a checksum over its four
    // letters.
    appendBigEndian (out, static_cast<std::uint32_t> (payload.size()));
    Bytes typed (type, type + 4);
    typed.insert (typed.end(), payload.begin(), payload.end());
    out.insert (out.end(), typed.begin(), typed.end());
    appendBigEndian (out, static_cast<std::uint32_t> (::crc32 (0, typed.data(), static_cast<uInt> (typed.size()))));
}

/** A small non-interlaced PNG file: rows of raw samples (each row without its filter byte), and a palette with
    its alpha table when the colour type is 3. */
Bytes makePng (int width, int height, int bitDepth, int colourType, const std::vector<Bytes>& rows,
               const Bytes& palette = {}, const Bytes& paletteAlpha = {})
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian (header, static_cast<std::uint32_t> (width));
    appendBigEndian (header, static_cast<std::uint32_t> (height));
    // These five bytes complete the 13-byte header; the three zeros are the compression method,
    // the filter method and no interlacing.
    header.insert (header.end(),
                   {static_cast<std::uint8_t> (bitDepth), static_cast<std::uint8_t> (colourType), 0, 0, 0});
    appendChunk (file, "IHDR", header);
    // Order matters: PNG requires the palette before its alpha table, and both before the image
    // data.
    if (! palette.empty())
        appendChunk (file, "PLTE", palette);
    if (! paletteAlpha.empty())
        appendChunk (file, "tRNS", paletteAlpha);
    Bytes raw;
    for (const auto& row : rows)
    {
        raw.push_back (0); // filter: none
        raw.insert (raw.end(), row.begin(), row.end());
    }
    // Holds the buffer's capacity going into compress and the bytes actually written coming out.
    // The resize afterwards drops the unused tail, which would otherwise end up in the IDAT chunk.
    uLongf packedSize = ::compressBound (static_cast<uLong> (raw.size()));
    Bytes packed (packedSize);
    ::compress (packed.data(), &packedSize, raw.data(), static_cast<uLong> (raw.size()));
    packed.resize (packedSize);
    appendChunk (file, "IDAT", packed);
    appendChunk (file, "IEND", {});
    return file;
}

TEST (PictureDecoder, GivesPremultipliedArgbForEveryKindOfPngWithAlpha)
{
    // Three pixels: opaque, half transparent, fully transparent. Premultiplied, a colour channel c under alpha a is
    // (c * a + 127) >> 8: 200, 100, 50 under 128 are 100, 50, 25.
    const std::vector<std::uint32_t> expected = {0xFF0A141Eu, 0x80643219u, 0x00000000u};
    // The third pixel has colour 9, 9, 9 under alpha 0 and must still come out as all zeros. In
    // the 16-bit row its alpha bytes are 0 and 99, so the low byte must not make it visible.
    const struct
    {
        const char* kind;
        Bytes png;
    } cases[] = {
        {"RGBA, 8 bits", makePng (3, 1, 8, 6, {{10, 20, 30, 255, 200, 100, 50, 128, 9, 9, 9, 0}})},
        {"RGBA, 16 bits (the high byte counts)",
         makePng (3, 1, 16, 6,
                  {{10, 1, 20, 2, 30, 3, 255, 255, 200, 7, 100, 7, 50, 7, 128, 200, 9, 0, 9, 0, 9, 0, 0, 99}})},
        {"palette with an alpha table",
         makePng (3, 1, 8, 3, {{0, 1, 2}}, {10, 20, 30, 200, 100, 50, 9, 9, 9}, {255, 128, 0})},
    };
    for (const auto& c : cases)
    {
        const auto image = picture::decodePng (c.png.data(), c.png.size());
        ASSERT_TRUE (image.isValid()) << c.kind;
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB) << c.kind;
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (3, 1)) << c.kind;
        EXPECT_EQ (storedPixels (image), expected) << c.kind;
    }

    // Grey with alpha: grey 100 under 128 is 50 in each colour channel.
    const auto grey = makePng (2, 1, 8, 4, {{100, 128, 7, 255}});
    // The second pixel is opaque and keeps its grey: (7 * 255 + 127) >> 8 is 1912 >> 8, which is
    // 7.
    EXPECT_EQ (storedPixels (picture::decodePng (grey.data(), grey.size())),
               (std::vector<std::uint32_t>{0x80323232u, 0xFF070707u}));
}

TEST (PictureDecoder, EveryEmbeddedPictureHasTheFrameworkDecodersPixels)
{
    int pictures = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const std::string name = BinaryData::namedResourceList[i];
        // The length is tested first because size() - 4 would wrap around for a shorter name.
        if (name.size() < 4 || name.compare (name.size() - 4, 4, "_png") != 0)
            continue;
        ++pictures;
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name.c_str(), size);
        ASSERT_NE (data, nullptr) << name;
        const auto framework = juce::ImageFileFormat::loadFrom (data, static_cast<std::size_t> (size));
        const auto ours = picture::decodePng (data, static_cast<std::size_t> (size));
        ASSERT_TRUE (framework.isValid()) << name;
        EXPECT_EQ (ours.getBounds(), framework.getBounds()) << name;
        EXPECT_EQ (ours.getFormat(), framework.getFormat()) << name;
        // Compared inside EXPECT_TRUE so that a failure gives the picture's name rather than a
        // dump of pixel words.
        EXPECT_TRUE (storedPixels (ours) == storedPixels (framework)) << name;
    }
    // Without this lower bound the test would pass even if the loop had skipped every resource.
    EXPECT_GE (pictures, 22) << "the four models' five pictures, the help icon and the ring";
}

TEST (PictureDecoder, DataThatDoesNotDecodeGivesAnEmptyImageAndPrintsNothing)
{
    const Bytes whole (BinaryData::korvan_ok_png, BinaryData::korvan_ok_png + BinaryData::korvan_ok_pngSize);
    auto brokenStream = whole;
    // Flips bits in 64 bytes from the middle on, leaving the signature and header intact. The
    // range stays inside the data only if the picture has at least 127 bytes.
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i)
        brokenStream[i] ^= 0x5A;
    const struct
    {
        const char* what;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"the signature alone", Bytes (whole.begin(), whole.begin() + 8)},
        {"not a picture", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
        {"cut off half way", Bytes (whole.begin(), whole.begin() + static_cast<long> (whole.size() / 2))},
        {"its compressed rows damaged", brokenStream},
    };
    for (const auto& c : cases)
    {
        ::testing::internal::CaptureStderr();
        // The only call between starting and ending the capture, so whatever is printed comes from
        // decoding.
        const auto image = picture::decodePng (c.data.data(), c.data.size());
        const auto printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE (image.isValid()) << c.what;
        EXPECT_EQ (printed, "") << c.what;
    }
}

#if JUCE_LINUX
/** Whether the page holding an address is mapped in this process now (bit 63 of its /proc/self/pagemap entry). */
bool pagePresent (const void* address)
{
    // The file has one 64-bit entry per virtual page, so the offset is the page number times 8.
    // With 4096-byte pages, address 20480 is in page 5 and its entry starts at byte 40.
    const auto pageSize = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const int fd = ::open ("/proc/self/pagemap", O_RDONLY);
    if (fd < 0)
        return false;
    std::uint64_t entry = 0;
    const auto offset = static_cast<off_t> (reinterpret_cast<std::uintptr_t> (address) / pageSize * sizeof (entry));
    const bool read = ::pread (fd, &entry, sizeof (entry), offset) == static_cast<ssize_t> (sizeof (entry));
    ::close (fd);
    // False also covers a file that could not be opened or an entry that was not read in full.
    return read && (entry >> 63) != 0;
}

TEST (Memory, ReleasedEmbeddedDataLeavesOnlyItsWholePagesAndReadsTheSameAfterwards)
{
    const auto* data = reinterpret_cast<const unsigned char*> (BinaryData::RobotoBold_ttf);
    const auto size = static_cast<std::size_t> (BinaryData::RobotoBold_ttfSize);
    const auto pageSize = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    // With more than four pages, the middle byte lies over two pages from either end, so its page
    // is entirely within the data, as the checks below need.
    ASSERT_GT (size, 4 * pageSize);

    std::ifstream file (std::string (KORVAN_RESOURCE_IMAGES_DIR) + "/../fonts/Roboto-Bold.ttf", std::ios::binary);
    const Bytes original{std::istreambuf_iterator<char> (file), {}};
    // Also stops the test when the font file could not be read, and makes the three-iterator
    // comparisons below stay within the embedded data.
    ASSERT_EQ (original.size(), size);

    // Read once (every page resident), then released.
    ASSERT_TRUE (std::equal (original.begin(), original.end(), data));
    memory::releaseResidentPages (data, size);

    // Rounds the start up to a page boundary. With 4096-byte pages, a start 100 bytes into a page
    // moves on by 3996; the outer remainder keeps an already aligned start where it is instead of
    // skipping a page.
    const auto* firstWhole = data + (pageSize - reinterpret_cast<std::uintptr_t> (data) % pageSize) % pageSize;
    // Rounds the end down to a page boundary, then steps back one page to the start of the last
    // page that lies wholly inside.
    const auto* lastWhole = data + size - (reinterpret_cast<std::uintptr_t> (data + size) % pageSize) - pageSize;
    // These checks have to come before the data is read again, since reading brings the pages
    // back. pagePresent uses only the address and does not touch the bytes behind it.
    EXPECT_FALSE (pagePresent (firstWhole));
    EXPECT_FALSE (pagePresent (data + size / 2));
    EXPECT_FALSE (pagePresent (lastWhole));
    // A page the data shares with its neighbours stays.
    if (firstWhole != data)
    {
        EXPECT_TRUE (pagePresent (data));
    }
    // If the data ends exactly on a page boundary, its last byte is in a whole page that was
    // released, so there is no shared page to check.
    if (reinterpret_cast<std::uintptr_t> (data + size) % pageSize != 0)
    {
        EXPECT_TRUE (pagePresent (data + size - 1));
    }

    EXPECT_TRUE (std::equal (original.begin(), original.end(), data)) << "read from the program's file again";
    // The comparison above read every byte, so the middle page is back. This also shows that
    // pagePresent can read the page table here, which the false results alone would not.
    EXPECT_TRUE (pagePresent (data + size / 2));
}
#endif

} // namespace
