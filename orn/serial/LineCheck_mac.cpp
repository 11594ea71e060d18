#include "orn/serial/LineCheck.h"

#include <cerrno>

#include <sys/select.h>
#include <unistd.h>

namespace orn::serial::detail
{

// poll() cannot be asked about a tty here, so the read answers: a line that select() reports readable
// but that reads 0 bytes has reached its end, and EIO or ENXIO mean the device behind it is gone. A
// byte that did arrive is handed back to the caller.
LineState checkLine (int fd) noexcept
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return {};

    fd_set readable;
    FD_ZERO (&readable);
    FD_SET (fd, &readable);
    timeval now{0, 0};
    int ready = 0;
    do
        ready = ::select (fd + 1, &readable, nullptr, nullptr, &now);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || ! FD_ISSET (fd, &readable))
        return {};

    std::byte byte{};
    ssize_t got = 0;
    do
        got = ::read (fd, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got == 1)
        return {false, byte};
    if (got == 0)
        return {true, std::nullopt};
    return {errno == EIO || errno == ENXIO, std::nullopt};
}

} // namespace orn::serial::detail
