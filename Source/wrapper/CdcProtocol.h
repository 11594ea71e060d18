#pragma once

// The device's 24-byte command frames: building requests, checking responses, decoding versions.
// Pure functions; the exchange itself is in CdcWrapper.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cdc
{

inline constexpr std::size_t kPacketSize = 24;

using Frame = std::array<std::uint8_t, kPacketSize>;

namespace protocol
{

inline constexpr std::uint8_t kStartOfFrame = 0xF0;
inline constexpr std::uint8_t kLength = 0x15;
inline constexpr std::uint8_t kEndOfFrame = 0xF7;
inline constexpr std::uint8_t kVersionCommand = 0x7E;
inline constexpr std::uint8_t kDfuCommand = 0x7F;
inline constexpr std::uint8_t kMcuComponent = 1;
inline constexpr std::uint8_t kEspComponent = 3;

/** The 7-bit two's complement of the sum of bytes 2, 3, 5 and 7 to 22. */
std::uint8_t checksum (std::span<const std::uint8_t, kPacketSize> frame) noexcept;

/** A request frame with its checksum filled in. */
Frame buildRequest (std::uint8_t command, std::uint8_t type, std::uint8_t argument) noexcept;

/** The version query for a component (1 = MCU, 3 = wireless module). */
Frame versionRequest (std::uint8_t component) noexcept;

/** The command that restarts the MCU into its DFU mode. */
Frame dfuRequest() noexcept;

/** Whether bytes hold at least a whole frame that is a consistent response to command: framing,
    length byte, checksum, command byte and a type byte of 0x60 or 0x70. */
bool isValidResponse (std::span<const std::uint8_t> bytes, std::uint8_t command) noexcept;

/** The version carried in bytes 7 to 22: printable text up to the first zero byte, otherwise the
    bytes up to the first zero byte as hexadecimal pairs ("01 02 03"); empty when byte 7 is zero. */
std::string decodeVersion (std::span<const std::uint8_t, kPacketSize> frame);

/** Each byte as two upper-case hexadecimal digits followed by a space. */
std::string formatFrame (std::span<const std::uint8_t, kPacketSize> frame);

} // namespace protocol

} // namespace cdc
