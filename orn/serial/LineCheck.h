#pragma once

// How a serial port tells, after a read that ended short, whether its line has been hung up (the device
// left the bus). Each system has its own body: LineCheck_linux.cpp asks poll(), LineCheck_mac.cpp asks
// select() and the read itself, because macOS's poll() does not support character devices.

#include <cstddef>
#include <optional>

namespace orn::serial::detail
{

struct LineState
{
    bool hungUp = false;
    /** A byte that arrived after the read and was read to tell the line's state; the caller keeps it. */
    std::optional<std::byte> lateByte;
};

/** The state of the line open on fd, without waiting. An fd that cannot be checked reads as a live line. */
LineState checkLine (int fd) noexcept;

} // namespace orn::serial::detail
