// Response frames from the device's command port: validation reads no byte past the end, and a decoded
// version is either 1 to 16 printable characters taken as they stand, or the bytes before the first zero as
// upper-case hexadecimal pairs, or empty exactly when byte 7 is zero.

#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "VersionGate.h"
#include "wrapper/CdcProtocol.h"

namespace
{

using namespace cdc::protocol;

bool isPrintable (std::uint8_t b)
{
    return b >= 0x20 && b <= 0x7E;
}

bool isUpperHex (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void checkVersion (const cdc::Frame& frame)
{
    const auto version = decodeVersion (frame);
    const auto field = std::span<const std::uint8_t> (frame).subspan (7, 16);
    const auto length = static_cast<std::size_t> (std::find (field.begin(), field.end(), 0) - field.begin());
    const auto taken = field.first (length);

    FUZZ_CHECK (version.empty() == (frame[7] == 0));
    if (std::all_of (taken.begin(), taken.end(), isPrintable) && length > 0)
    {
        FUZZ_CHECK (version.size() == length && version.size() <= 16);
        FUZZ_CHECK (std::equal (taken.begin(), taken.end(), version.begin(), version.end(),
                                [] (std::uint8_t b, char c) { return b == static_cast<std::uint8_t> (c); }));
    }
    else if (length > 0)
    {
        // "01 02 03": length pairs, single spaces, no trailing space.
        FUZZ_CHECK (version.size() == length * 3 - 1);
        for (std::size_t i = 0; i < version.size(); ++i)
            FUZZ_CHECK (i % 3 == 2 ? version[i] == ' ' : isUpperHex (version[i]));
        for (std::size_t i = 0; i < length; ++i)
            FUZZ_CHECK (std::stoul (version.substr (i * 3, 2), nullptr, 16) == taken[i]);
    }
    // The device's version is compared with the image's; any text is safe to hand on.
    const auto order = version_gate::compare (version, version);
    FUZZ_CHECK (! order || *order == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<std::uint8_t> bytes (data, data + size);
    const std::span<const std::uint8_t> received (bytes.data(), bytes.size());

    for (const std::uint8_t command : {kVersionCommand, kDfuCommand})
    {
        const bool valid = isValidResponse (received, command);
        if (size < cdc::kPacketSize)
        {
            FUZZ_CHECK (! valid);
            continue;
        }
        const auto frame = received.first<cdc::kPacketSize>();
        FUZZ_CHECK (checksum (frame) <= 0x7F);
        FUZZ_CHECK (valid ==
                    (frame[0] == kStartOfFrame && frame[1] == kLength && frame[23] == kEndOfFrame &&
                     frame[2] == command && (frame[3] == 0x60 || frame[3] == 0x70) && frame[4] == checksum (frame)));
    }
    if (size < cdc::kPacketSize)
        return 0;

    cdc::Frame frame{};
    std::copy_n (bytes.begin(), cdc::kPacketSize, frame.begin());
    checkVersion (frame);
    FUZZ_CHECK (formatFrame (frame).size() == cdc::kPacketSize * 3);

    // The same payload framed properly is a valid version response that decodes to the same text; the
    // checksum does not depend on bytes 0, 1, 4, 6 and 23.
    auto framed = frame;
    framed[0] = kStartOfFrame;
    framed[1] = kLength;
    framed[2] = kVersionCommand;
    framed[3] = static_cast<std::uint8_t> (0x60 | (frame[3] & 0x10));
    framed[23] = kEndOfFrame;
    framed[4] = checksum (framed);
    auto other = framed;
    other[6] ^= 0xFF;
    FUZZ_CHECK (isValidResponse (framed, kVersionCommand) && isValidResponse (other, kVersionCommand));
    FUZZ_CHECK (! isValidResponse (framed, kDfuCommand));
    FUZZ_CHECK (decodeVersion (framed) == decodeVersion (frame));
    return 0;
}
