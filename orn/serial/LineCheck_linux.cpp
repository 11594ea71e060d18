#include "orn/serial/LineCheck.h"

#include <poll.h>

namespace orn::serial::detail
{

// A hung-up tty reports POLLHUP; nothing is read.
LineState checkLine (int fd) noexcept
{
    if (fd < 0)
        return {};
    pollfd entry{fd, POLLIN, 0};
    const bool hungUp = ::poll (&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return {hungUp, std::nullopt};
}

} // namespace orn::serial::detail
