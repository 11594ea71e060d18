#include "wrapper/CdcWrapper.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace cdc
{

namespace
{

std::vector<orn::serial::Port> listPorts (std::uint16_t vid, std::optional<int> pid = std::nullopt)
{
    return orn::serial::Port::listPorts ({.vendorId = vid, .productId = pid});
}

void logPacket (std::string_view label, std::span<const std::uint8_t, kPacketSize> frame)
{
    ORN_LOG_INFO ("{}: [ {}]", label, protocol::formatFrame (frame));
}

std::span<const std::byte> asBytes (const Frame& frame)
{
    return std::as_bytes (std::span (frame));
}

std::span<const std::uint8_t> asUnsigned (const std::vector<std::byte>& bytes)
{
    return {reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()};
}

// The command port's read time-out (2000 ms) is served in slices of this length, so that a worker asked to exit
// (the window closing) stops waiting for a silent device at once instead of holding up the shutdown.
constexpr std::uint32_t kReadSliceMs = 50;

/** Connects for an exchange: the line settings of the default configuration, reads in slices. */
std::optional<orn::serial::SerialError> connectForExchange (orn::serial::Port& port)
{
    orn::serial::Config config;
    config.readTimeoutMs = kReadSliceMs;
    return port.connect (config);
}

/** Port::transact with the default read time-out, ended early when the calling thread is asked to exit: the
    bytes that arrived within the time-out (all of them as soon as count have arrived), or readTimeout when
    none did. A device that leaves the bus after part of its answer (it restarts into DFU mode) ends the
    exchange with that part; the read error counts only when no byte came. */
orn::Result<std::vector<std::byte>, orn::serial::SerialError>
exchange (orn::serial::Port& port, std::span<const std::byte> request, std::size_t count)
{
    using Failure = orn::ErrorResult<orn::serial::SerialError>;
    if (const auto failure = port.send (request))
        return Failure{*failure};

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (orn::serial::Config{}.readTimeoutMs);
    std::vector<std::byte> received;
    while (received.size() < count && ! subprocess::exitRequested() && std::chrono::steady_clock::now() < end)
    {
        // One byte per read: a read that the line's hang-up ends reports only the hang-up, and would take the
        // bytes it had already read with it.
        auto piece = port.receive (1);
        if (piece.hasError() && piece.error() == orn::serial::SerialError::readTimeout)
            continue;
        if (piece.hasError() && received.empty())
            return piece;
        if (piece.hasError())
            break;
        received.insert (received.end(), piece.value().begin(), piece.value().end());
    }
    if (received.empty())
        return Failure{orn::serial::SerialError::readTimeout};
    return received;
}

/** The first of the module ports that sits on hub, the hub of the identified device; nothing (with a WARN line)
    when the device's own module is not attached, whatever other modules are. */
std::optional<std::string> espPortOnHub (const std::vector<orn::serial::Port>& espPorts, const std::string& hub,
                                         std::string_view caller, std::string_view onlyOne)
{
    for (const auto& esp : espPorts)
    {
        const std::string path (esp.path());
        if (! usb::isOnSameHub (path, hub))
            continue;
        if (espPorts.size() == 1)
            ORN_LOG_INFO ("{}: {}: {}, using it", caller, onlyOne, path);
        else
            ORN_LOG_INFO ("{}: matched! ESP32 port = {} (same USB hub {})", caller, path, hub);
        return path;
    }
    ORN_LOG_WARN ("{}: no ESP32 port on USB hub {} ({} on other devices)", caller, hub, espPorts.size());
    return std::nullopt;
}

/** How a command port that cannot be opened is told in the log. */
enum class OpenFailure
{
    error,     // the device is there and should answer
    notYetBack // the device may have just come back: its port is listed a moment before it can be opened
};

orn::Result<std::string, Error> getVersion (const Device& device, std::uint8_t component,
                                            OpenFailure openFailure = OpenFailure::error)
{
    using Failure = orn::ErrorResult<Error>;

    auto port = detail::findDevicePort (device);
    if (! port)
        return Failure{Error::deviceNotFound};

    if (const auto failure = connectForExchange (*port))
    {
        if (openFailure == OpenFailure::notYetBack)
            ORN_LOG_INFO ("CDC: command port {} cannot be opened yet: {}", port->path(),
                          orn::serial::toString (*failure));
        else
            ORN_LOG_ERROR ("failed to connect to CDC device at {}: {}", port->path(), orn::serial::toString (*failure));
        return Failure{Error::connectFailed};
    }

    const auto request = protocol::versionRequest (component);
    logPacket ("TX", request);

    const auto response = exchange (*port, asBytes (request), kPacketSize);
    if (response.hasError())
    {
        ORN_LOG_ERROR ("CDC transact failed for version query (component 0x{:02X}): {}", component,
                       orn::serial::toString (response.error()));
        return Failure{Error::communicationFailed};
    }

    const auto bytes = asUnsigned (response.value());
    if (bytes.size() < kPacketSize)
    {
        ORN_LOG_ERROR ("CDC response size mismatch: expected {}, got {}", kPacketSize, bytes.size());
        return Failure{Error::communicationFailed};
    }

    const auto frame = bytes.first<kPacketSize>();
    logPacket ("RX", frame);
    if (! protocol::isValidResponse (frame, protocol::kVersionCommand))
    {
        ORN_LOG_ERROR ("failed to parse firmware version response (component 0x{:02X})", component);
        return Failure{Error::communicationFailed};
    }
    return protocol::decodeVersion (frame);
}

} // namespace

orn::Result<std::string, Error> getMcuVersion (const Device& device)
{
    return getVersion (device, protocol::kMcuComponent);
}

orn::Result<std::string, Error> getMcuVersionOfReturningDevice (const Device& device)
{
    return getVersion (device, protocol::kMcuComponent, OpenFailure::notYetBack);
}

orn::Result<std::string, Error> getEspVersion (const Device& device)
{
    return getVersion (device, protocol::kEspComponent);
}

std::optional<Error> enterDfuMode (const Device& device)
{
    auto port = detail::findDevicePort (device);
    if (! port)
        return Error::deviceNotFound;

    if (const auto failure = connectForExchange (*port))
    {
        ORN_LOG_ERROR ("failed to connect to CDC device at {}: {}", port->path(), orn::serial::toString (*failure));
        return Error::connectFailed;
    }

    const auto request = protocol::dfuRequest();
    logPacket ("TX (DFU)", request);
    const auto response = exchange (*port, asBytes (request), kPacketSize);
    if (response.hasError())
    {
        ORN_LOG_ERROR ("CDC transact failed for DFU command: {}", orn::serial::toString (response.error()));
        return Error::communicationFailed;
    }

    const auto bytes = asUnsigned (response.value());
    if (protocol::isValidResponse (bytes, protocol::kDfuCommand))
        logPacket ("RX (DFU ack)", bytes.first<kPacketSize>());
    else
        ORN_LOG_WARN ("DFU command sent but no valid ack received");
    return std::nullopt;
}

std::optional<std::uint16_t> getDeviceProductId (const ProductConfig& model)
{
    for (const auto pid : model.cdcPids)
    {
        const auto ports = listPorts (product::kMakerVendorId, pid);
        if (ports.empty())
            continue;
        const auto found = static_cast<std::uint16_t> (ports.front().productId());
        ORN_LOG_INFO ("getDeviceProductId: found device PID=0x{:04X} at {}", found, ports.front().path());
        return found;
    }

    if (const auto ports = listPorts (product::kMakerVendorId, product::kHighSpeedCdcPid); ! ports.empty())
    {
        ORN_LOG_INFO ("getDeviceProductId: found device via USB HS PID=0x{:04X} at {}", product::kHighSpeedCdcPid,
                      ports.front().path());
        return product::kHighSpeedCdcPid;
    }

    ORN_LOG_WARN ("getDeviceProductId: no CDC device found");
    return std::nullopt;
}

std::optional<std::string> getEspPort (const Device& device)
{
    const auto commandPort = detail::findDevicePort (device);
    if (! commandPort)
    {
        ORN_LOG_WARN ("getEspPort: CDC device not found, cannot determine ESP32 port");
        return std::nullopt;
    }
    const std::string commandPath (commandPort->path());
    ORN_LOG_INFO ("getEspPort: looking for ESP32 sibling of CDC port {}", commandPath);

    const auto espPorts = listPorts (product::kEspModuleId.vid);
    if (espPorts.empty())
    {
        ORN_LOG_WARN ("getEspPort: no ESP32 ports found");
        return std::nullopt;
    }
    if (const auto hub = usb::getPortHubId (commandPath))
        return espPortOnHub (espPorts, *hub, "getEspPort", "only one ESP32 port found");

    const std::string firstEsp (espPorts.front().path());
    if (espPorts.size() == 1)
    {
        ORN_LOG_INFO ("getEspPort: only one ESP32 port found: {}, using it", firstEsp);
        return firstEsp;
    }

    const auto commandLocation = detail::queryLocationId (commandPath);
    if (commandLocation.isEmpty())
    {
        ORN_LOG_WARN ("getEspPort: failed to get USB location for {}, fallback", commandPath);
        return firstEsp;
    }
    const auto commandHub = detail::hubKey (commandLocation.toStdString());
    ORN_LOG_INFO ("getEspPort: CDC {} locationID={} hub={:08X}", commandPath, commandLocation.toStdString(),
                  commandHub);

    for (const auto& esp : espPorts)
    {
        const std::string espPath (esp.path());
        const auto location = detail::queryLocationId (espPath);
        if (location.isEmpty())
            continue;
        const auto hub = detail::hubKey (location.toStdString());
        ORN_LOG_INFO ("getEspPort: ESP32 {} locationID={} hub={:08X}", espPath, location.toStdString(), hub);
        if (hub == commandHub)
        {
            ORN_LOG_INFO ("getEspPort: matched! ESP32 port = {} (same USB hub)", espPath);
            return espPath;
        }
    }

    ORN_LOG_WARN ("getEspPort: no ESP32 port matched CDC hub, fallback to first");
    return firstEsp;
}

std::optional<std::string> getLumetEspPort (const std::string& hubId)
{
    const auto espPorts = listPorts (product::kEspModuleId.vid);
    if (espPorts.empty())
    {
        ORN_LOG_WARN ("getLumetEspPort: no ESP32 ports found; esptool will auto-detect");
        return std::nullopt;
    }
    if (! hubId.empty())
        return espPortOnHub (espPorts, hubId, "getLumetEspPort", "only one ESP32 port");
    if (espPorts.size() == 1)
    {
        const std::string path (espPorts.front().path());
        ORN_LOG_INFO ("getLumetEspPort: only one ESP32 port: {}, using it", path);
        return path;
    }
    ORN_LOG_WARN ("getLumetEspPort: multiple ESP32 ports on macOS; esptool will auto-detect");
    return std::nullopt;
}

std::optional<std::string> getCdcPortName (const Device& device)
{
    if (const auto port = detail::findDevicePort (device))
        return std::string (port->path());
    return std::nullopt;
}

namespace detail
{

std::optional<orn::serial::Port> findDevicePort (const Device& device)
{
    for (const auto pid : device.model.cdcPids)
    {
        auto ports = listPorts (product::kMakerVendorId, pid);
        if (ports.empty())
            continue;
        // Without a port on the identified device under this id, the device may be listed under the next one.
        auto chosen = pickByAnchorHub (ports, device.hubId);
        if (! chosen)
            continue;
        ORN_LOG_INFO ("found CDC device: {} ({}) [PID=0x{:04X}]", chosen->path(), chosen->description(), pid);
        return chosen;
    }

    auto ports = listPorts (product::kMakerVendorId);
    if (ports.empty())
    {
        ORN_LOG_WARN ("no CDC device found (VID=0x{:04X})", product::kMakerVendorId);
        return std::nullopt;
    }
    auto chosen = pickByAnchorHub (ports, device.hubId);
    if (chosen)
        ORN_LOG_WARN ("CDC device not found by PID; VID-only fallback: {} ({})", chosen->path(), chosen->description());
    return chosen;
}

std::optional<orn::serial::Port> pickByAnchorHub (std::vector<orn::serial::Port>& ports, const std::string& hubId)
{
    if (ports.empty())
        return std::nullopt;

    if (hubId.empty())
        return std::move (ports.front());

    for (auto& port : ports)
    {
        if (usb::isOnSameHub (std::string (port.path()), hubId))
        {
            if (ports.size() >= 2)
                ORN_LOG_INFO ("CDC device {} matched BT Audio hub", port.path());
            return std::move (port);
        }
    }
    ORN_LOG_WARN ("no CDC device matched BT Audio hub {}", hubId);
    return std::nullopt;
}

std::uint32_t hubKey (std::string_view location)
{
    const auto trimmed = juce::String (std::string (location)).trim();
    // The registry prints integer properties in decimal; a "0x" text is hexadecimal. A decimal text
    // read as hexadecimal would scatter the ports of one hub.
    const bool isDecimal = trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789");
    const auto value = isDecimal ? static_cast<std::uint64_t> (trimmed.getLargeIntValue())
                                 : static_cast<std::uint64_t> (trimmed.getHexValue64());
    return static_cast<std::uint32_t> (value & 0xFFFFFFFFu) & 0xFFFF0000u;
}

juce::StringArray locationQueryCommand (const std::string& path)
{
    // Stage 2 keeps the last 40 lines and, at the line naming the port as its callout device,
    // prints the first of them that carries the location. The path arrives as $1 and reaches awk
    // as an operand, so it is only ever compared as text.
    static constexpr const char* script =
        "ioreg -r -c IOSerialBSDClient -l -w0"
        " | awk 'BEGIN { t = \"\\\"IOCalloutDevice\\\" = \\\"\" ARGV[1] \"\\\"\"; ARGV[1] = \"\" }"
        " index($0, t) { for (i = 1; i <= n; i++) if (index(b[i], \"locationID\")) { print b[i]; exit } exit }"
        " { if (n == 40) { for (i = 1; i < 40; i++) b[i] = b[i + 1]; n = 39 } b[++n] = $0 }' \"$1\""
        " | awk '{ print $NF }'";
    return {"bash", "-c", script, "korvan-location", juce::String (path)};
}

} // namespace detail

} // namespace cdc
