/*
 * Finds USB serial ports through libserialport and exchanges bytes with them. listPorts gives
 * unopened Port objects, each owning its own copy of the library's port; connect opens one and
 * stores the time-outs that send and receive use. The connected flag is the state they all share:
 * it is set only once the port is open and cleared with every close. A library error during a
 * transfer closes the port, so the caller has to connect again, while a time-out leaves it open.
 */
#include "orn/serial/Serial.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

#include <libserialport.h>

#include "orn/serial/LineCheck.h"

namespace orn::serial
{

// Owns the library handle. connected may be true only while the handle is open, because the
// destructor and disconnect rely on it to decide whether to close.
struct Port::Impl
{
    sp_port* handle = nullptr;
    bool connected = false;
    std::string path;
    std::string description;
    std::int32_t vendorId = 0;
    std::int32_t productId = 0;
    Config config;

    ~Impl()
    {
        if (handle == nullptr)
            return;
        // An open port is closed before it is freed, since freeing takes away the handle that
        // sp_close needs.
        if (connected)
            sp_close (handle);
        sp_free_port (handle);
    }
};

namespace
{

// The library waits without limit for a time-out of 0; a configured 0 means "as short as possible".
unsigned int libraryTimeout (std::uint32_t ms) noexcept
{
    // 0 becomes 1 ms; 250 stays 250.
    return static_cast<unsigned int> (std::max<std::uint32_t> (ms, 1));
}

// The line's state after a read that ended short.
detail::LineState lineState (sp_port* handle) noexcept
{
    // Without a descriptor the answer is a live line with no late byte, so the short read is then
    // treated as a plain time-out.
    int fd = -1;
    if (sp_get_port_handle (handle, &fd) != SP_OK)
        return {};
    return detail::checkLine (fd);
}

} // namespace

std::string_view toString (SerialError error) noexcept
{
    switch (error)
    {
        case SerialError::portOpenFailed: return "portOpenFailed";
        case SerialError::notConnected: return "notConnected";
        case SerialError::writeFailed: return "writeFailed";
        case SerialError::writeTimeout: return "writeTimeout";
        case SerialError::readTimeout: return "readTimeout";
        case SerialError::deviceDisconnected: return "deviceDisconnected";
        case SerialError::invalidArgument: return "invalidArgument";
    }
    return "unknown";
}

Port::Port() noexcept = default;

Port::Port (std::unique_ptr<Impl> implToOwn) noexcept : impl (std::move (implToOwn)) {}

Port::~Port() = default;

// The source is left without an Impl: its getters answer with empty text or 0, and connect reports
// portOpenFailed.
Port::Port (Port&& other) noexcept = default;

Port& Port::operator= (Port&& other) noexcept
{
    if (this != &other)
        impl = std::move (other.impl); // the old Impl closes and releases its port
    return *this;
}

namespace
{
std::atomic<std::uint64_t> g_listingsTaken{0};
} // namespace

std::uint64_t Port::listingsTaken() noexcept
{
    // Relaxed order is enough for a bare counter that guards no other data.
    return g_listingsTaken.load (std::memory_order_relaxed);
}

std::vector<Port> Port::listPorts (const PortFilter& filter)
{
    // Counted before the library is asked, so a listing that fails counts too.
    g_listingsTaken.fetch_add (1, std::memory_order_relaxed);
    std::vector<Port> ports;
    sp_port** list = nullptr;
    if (sp_list_ports (&list) != SP_OK || list == nullptr)
        return ports;

    for (sp_port** entry = list; *entry != nullptr; ++entry)
    {
        sp_port* const port = *entry;
        if (sp_get_port_transport (port) != SP_TRANSPORT_USB)
            continue;

        int vid = 0;
        int pid = 0;
        if (sp_get_port_usb_vid_pid (port, &vid, &pid) != SP_OK)
            continue;
        // A filter field that is not set matches any id; those that are set must both match.
        if ((filter.vendorId && *filter.vendorId != vid) || (filter.productId && *filter.productId != pid))
            continue;

        auto impl = std::make_unique<Impl>();
        // Freeing the list also frees its entries, so a Port that outlives this call needs a copy
        // of its own.
        if (sp_copy_port (port, &impl->handle) != SP_OK || impl->handle == nullptr)
        {
            // Keeps the Impl destructor from freeing a handle after a failed copy.
            impl->handle = nullptr;
            continue;
        }
        if (const char* name = sp_get_port_name (port))
            impl->path = name;
        impl->vendorId = vid;
        impl->productId = pid;
        if (const char* text = sp_get_port_description (port))
            impl->description = text;
        ports.push_back (Port (std::move (impl)));
    }

    sp_free_port_list (list);
    return ports;
}

// The view points into the Impl, so it must not be used after this Port is destroyed or assigned
// over.
std::string_view Port::path() const noexcept
{
    return impl ? std::string_view (impl->path) : std::string_view();
}

std::string_view Port::description() const noexcept
{
    return impl ? std::string_view (impl->description) : std::string_view();
}

std::int32_t Port::vendorId() const noexcept
{
    return impl ? impl->vendorId : 0;
}

std::int32_t Port::productId() const noexcept
{
    return impl ? impl->productId : 0;
}

std::optional<SerialError> Port::connect (const Config& config)
{
    if (! impl || impl->handle == nullptr)
        return SerialError::portOpenFailed;

    if (impl->connected)
    {
        sp_close (impl->handle);
        // Cleared before the new attempt: if sp_open fails, the port must not count as connected,
        // or a later disconnect would close it twice.
        impl->connected = false;
    }
    impl->config = config;

    if (sp_open (impl->handle, SP_MODE_READ_WRITE) != SP_OK)
        return SerialError::portOpenFailed;

    sp_set_baudrate (impl->handle, config.baudRate);
    sp_set_bits (impl->handle, 8);
    sp_set_parity (impl->handle, SP_PARITY_NONE);
    sp_set_stopbits (impl->handle, 1);
    sp_set_flowcontrol (impl->handle, SP_FLOWCONTROL_NONE);
    // A port just opened starts empty: an answer that came after an earlier connection gave up on it
    // (a late answer) would otherwise be read as the answer to the next request.
    sp_flush (impl->handle, SP_BUF_INPUT);
    impl->connected = true;
    return std::nullopt;
}

void Port::disconnect() noexcept
{
    if (impl && impl->connected)
    {
        sp_close (impl->handle);
        impl->connected = false;
    }
}

bool Port::isConnected() const noexcept
{
    return impl && impl->connected;
}

// Needs a connected port. The handle itself is kept, so connect can open the same Port again.
void Port::closeAfterError() noexcept
{
    sp_close (impl->handle);
    impl->connected = false;
}

std::optional<SerialError> Port::send (std::span<const std::byte> data)
{
    // The library reports the count as an int, so a larger block could not be told from an error.
    // Arguments are checked before the connection, so a bad size gives invalidArgument on a closed
    // port too.
    if (data.empty() || data.size() > static_cast<std::size_t> (INT_MAX))
        return SerialError::invalidArgument;
    if (! isConnected())
        return SerialError::notConnected;

    const int written =
        sp_blocking_write (impl->handle, data.data(), data.size(), libraryTimeout (impl->config.writeTimeoutMs));
    if (written < 0)
    {
        closeAfterError();
        return SerialError::deviceDisconnected;
    }
    // Part of the data may already have gone out, so sending it all again can repeat bytes at the
    // device.
    if (static_cast<std::size_t> (written) != data.size())
        return SerialError::writeTimeout;
    return std::nullopt;
}

Result<std::vector<std::byte>, SerialError> Port::receive (std::size_t count)
{
    if (count == 0 || count > static_cast<std::size_t> (INT_MAX))
        return ErrorResult<SerialError>{SerialError::invalidArgument};
    if (! isConnected())
        return ErrorResult<SerialError>{SerialError::notConnected};

    std::vector<std::byte> buffer (count);
    const int received =
        sp_blocking_read (impl->handle, buffer.data(), count, libraryTimeout (impl->config.readTimeoutMs));

    if (received < 0)
    {
        closeAfterError();
        return ErrorResult<SerialError>{SerialError::deviceDisconnected};
    }

    // A read that ended early may have ended because the device left: a hung-up line reads as
    // end-of-file, which the library waits out like silence.
    auto kept = static_cast<std::size_t> (received);
    // There is room for one more byte only because the read ended short: with 5 of 8 bytes
    // received, a late byte goes to index 5 and kept becomes 6. If the line is hung up, the bytes
    // already received are dropped and the disconnection is reported.
    if (kept < count)
    {
        const auto line = lineState (impl->handle);
        if (line.hungUp)
        {
            closeAfterError();
            return ErrorResult<SerialError>{SerialError::deviceDisconnected};
        }
        if (line.lateByte)
            buffer[kept++] = *line.lateByte;
    }
    // Only a read with no bytes at all is a time-out. A partial answer counts as success, so
    // callers must compare its size with the count they asked for.
    if (kept == 0)
        return ErrorResult<SerialError>{SerialError::readTimeout};

    buffer.resize (kept);
    return buffer;
}

Result<std::vector<std::byte>, SerialError> Port::transact (std::span<const std::byte> request,
                                                            std::size_t responseSize)
{
    // A failed send ends the exchange before any wait for an answer.
    if (const auto failure = send (request))
        return ErrorResult<SerialError>{*failure};
    return receive (responseSize);
}

} // namespace orn::serial
