// Device files need no rights of their own on macOS: the system lets any user open the ports and devices
// the updater uses.

#include "wrapper/DeviceAccess.h"

namespace device_access
{

bool mayOpen (const std::string&)
{
    return true;
}

bool mayOpenUsbDevices (std::uint16_t, std::span<const std::uint16_t>, bool)
{
    return true;
}

std::string installFailureHint()
{
    return {};
}

} // namespace device_access
