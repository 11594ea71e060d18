// Rights on device files as the kernel judges them for this process: access(2) with read and write asks
// the same question an open would (mode, owner, ACLs such as the one a udev rule's uaccess tag sets) without
// opening anything, so no serial line is raised and no USB device is claimed.

#include "wrapper/DeviceAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "orn/log/Log.h"
#include "wrapper/UsbDriverWrapper_linux.h"

namespace device_access
{

namespace
{

// errno of the check, 0 when the file may be opened.
int accessError (const std::string& path)
{
    return ::access (path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

bool isRefusal (int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace

bool mayOpen (const std::string& path)
{
    const int error = accessError (path);
    if (! isRefusal (error))
        return true;
    ORN_LOG_ERROR ("Linux: this user may not open {} ({}); a udev rule must give it to the user", path,
                   std::strerror (error));
    return false;
}

bool mayOpenUsbDevices (std::uint16_t vid, std::span<const std::uint16_t> pids, bool log)
{
    bool all = true;
    for (const auto& device : usb::sysfs::listUsbDevices())
    {
        if (! device.hasAny (vid, pids) || device.nodePath.empty())
            continue;
        if (log ? ! mayOpen (device.nodePath) : isRefusal (accessError (device.nodePath)))
            all = false;
    }
    return all;
}

std::string installFailureHint()
{
    return kDeniedHint;
}

} // namespace device_access
