/*
 * Builds and checks the fixed 24-byte frames exchanged with the device, without any input or
 * output. Requests go through buildRequest, which seals them with checksum; isValidResponse
 * recomputes the same sum over an answer, and decodeVersion expects a frame that has passed that
 * check.
 */
#include "wrapper/CdcProtocol.h"

#include <fmt/format.h>

namespace cdc::protocol
{

namespace
{

constexpr std::size_t kVersionOffset = 7;
constexpr std::size_t kVersionSize = 16;

bool isPrintable (std::uint8_t byte) noexcept
{
    return byte >= 0x20 && byte <= 0x7E;
}

} // namespace

std::uint8_t checksum (std::span<const std::uint8_t, kPacketSize> frame) noexcept
{
    // Byte 4 holds the result and is left out. The MCU version query sums 0x7E + 0x00 + 0x01 =
    // 0x7F, which gives 0x01.
    unsigned sum = frame[2] + frame[3] + frame[5];
    for (std::size_t i = 7; i <= 22; ++i)
        sum += frame[i];
    return static_cast<std::uint8_t> ((0u - sum) & 0x7Fu);
}

Frame buildRequest (std::uint8_t command, std::uint8_t type, std::uint8_t argument) noexcept
{
    Frame frame{};
    frame[0] = kStartOfFrame;
    frame[1] = kLength;
    frame[2] = command;
    frame[3] = type;
    frame[7] = argument;
    frame[23] = kEndOfFrame;
    // Must follow the writes to bytes 2, 3 and 7, which the sum covers.
    frame[4] = checksum (frame);
    return frame;
}

Frame versionRequest (std::uint8_t component) noexcept
{
    return buildRequest (kVersionCommand, 0x00, component);
}

Frame dfuRequest() noexcept
{
    return buildRequest (kDfuCommand, 0x10, 0x01);
}

bool isValidResponse (std::span<const std::uint8_t> bytes, std::uint8_t command) noexcept
{
    if (bytes.size() < kPacketSize)
        return false;
    const auto frame = bytes.first<kPacketSize>();
    // The mask 0xEF drops bit 4, so both 0x60 and 0x70 pass.
    return frame[0] == kStartOfFrame && frame[23] == kEndOfFrame && frame[1] == kLength &&
           frame[4] == checksum (frame) && frame[2] == command && (frame[3] & 0xEF) == 0x60;
}

std::string decodeVersion (std::span<const std::uint8_t, kPacketSize> frame)
{
    const auto field = frame.subspan<kVersionOffset, kVersionSize>();
    std::size_t length = 0;
    // A version that fills all 16 bytes needs no zero byte.
    while (length < field.size() && field[length] != 0x00)
        ++length;
    const auto taken = field.first (length);

    bool allPrintable = length > 0;
    for (const auto byte : taken)
        allPrintable = allPrintable && isPrintable (byte);
    if (allPrintable)
        return std::string (taken.begin(), taken.end());

    std::string text;
    for (const auto byte : taken)
        text += fmt::format ("{:02X} ", byte);
    if (! text.empty())
        text.pop_back();
    return text;
}

std::string formatFrame (std::span<const std::uint8_t, kPacketSize> frame)
{
    std::string text;
    text.reserve (kPacketSize * 3);
    for (const auto byte : frame)
        text += fmt::format ("{:02X} ", byte);
    // The trailing space stays: logPacket's closing bracket follows it directly.
    return text;
}

} // namespace cdc::protocol
