#include "wrapper/DeviceAccess.h"

namespace device_access
{

std::optional<std::string> deniedHint (std::initializer_list<std::optional<std::string>> paths)
{
    bool denied = false;
    for (const auto& path : paths)
        if (path && ! mayOpen (*path))
            denied = true; // every refused file goes to the log, not only the first
    if (denied)
        return std::string (kDeniedHint);
    return std::nullopt;
}

} // namespace device_access
