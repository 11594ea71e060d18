#pragma once

// orn::serial: USB serial ports over libserialport, with failures returned as values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orn/serial/Result.h"

namespace orn::serial
{

enum class SerialError : std::int32_t
{
    portOpenFailed = 0,
    notConnected = 1,
    writeFailed = 2,
    writeTimeout = 3,
    readTimeout = 4,
    deviceDisconnected = 5,
    invalidArgument = 6,
};

/** The enumerator's name ("readTimeout"), or "unknown" for a value outside the enumeration. */
std::string_view toString (SerialError error) noexcept;

/** Which ports listPorts returns: an absent id matches every port. */
struct PortFilter
{
    std::optional<int> vendorId;
    std::optional<int> productId;
};

/** Line parameters; the line is always 8 data bits, no parity, 1 stop bit, no flow control. */
struct Config
{
    std::int32_t baudRate = 115200;
    std::uint32_t writeTimeoutMs = 1000;
    std::uint32_t readTimeoutMs = 2000;
};

/** One USB serial port, closed when listed. Move-only; a moved-from Port is empty and answers every
    operation as a port that cannot be opened. */
class Port
{
public:
    struct Impl;

    /** An empty Port. */
    Port() noexcept;
    ~Port();
    Port (Port&& other) noexcept;
    Port& operator= (Port&& other) noexcept;
    Port (const Port&) = delete;
    Port& operator= (const Port&) = delete;

    /** The USB serial ports passing the filter, in the library's order; empty when listing fails. */
    static std::vector<Port> listPorts (const PortFilter& filter);
    /** How many listings listPorts has taken in this process (failed ones too): what the benchmark counts. */
    static std::uint64_t listingsTaken() noexcept;

    std::string_view path() const noexcept;
    std::string_view description() const noexcept;
    std::int32_t vendorId() const noexcept;
    std::int32_t productId() const noexcept;

    /** Opens the port (closing it first if open); empty on success. */
    std::optional<SerialError> connect (const Config& config = {});
    void disconnect() noexcept;
    bool isConnected() const noexcept;

    /** Writes all of data within the write time-out; empty on success. */
    std::optional<SerialError> send (std::span<const std::byte> data);

    /** One blocking read of up to count bytes within the read time-out. Fewer bytes than asked for
        are a success; no byte at all is readTimeout. */
    Result<std::vector<std::byte>, SerialError> receive (std::size_t count);

    /** send, then receive(responseSize). Nothing is drained before or after. */
    Result<std::vector<std::byte>, SerialError> transact (std::span<const std::byte> request, std::size_t responseSize);

private:
    explicit Port (std::unique_ptr<Impl> impl) noexcept;
    void closeAfterError() noexcept;

    std::unique_ptr<Impl> impl;
};

} // namespace orn::serial
