#pragma once

// device_access: whether this user may open the device files the updater is about to use. A file the
// system keeps from the user is a set-up fault of the computer, not of the device or its cable, and the
// owner is told so before anything is written.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

namespace device_access
{

/** The owner's hint for a device file this user may not open: what keeps the updater out and what to do. */
inline constexpr const char* kDeniedHint =
    "This computer does not let your user account open the device. Install the updater's udev rule (the "
    "package installs it; from a source build run \"sudo scripts/install-udev-rule.sh\"), unplug and replug the "
    "device, then try again; if you were added to a group for it instead, log out and in first.";

/** Whether this user may open the device file at path (a serial port, a USB device node) for reading and
    writing. False only when the system refuses it (EACCES, EPERM), after an ERROR line naming the file; a
    missing file is not a question of rights and answers true. On macOS always true: no device file the
    updater opens needs rights of its own there. */
bool mayOpen (const std::string& path);

/** The hint when any of the paths given may not be opened; nothing when every one may (an absent path is
    skipped). */
std::optional<std::string> deniedHint (std::initializer_list<std::optional<std::string>> paths);

/** Whether this user may open every attached USB device vid:pid (any of pids) through its device node (on
    Linux /dev/bus/usb/BBB/DDD, found through sysfs). True when none is attached. On macOS always true. The
    nodes refused are logged only when log is set. */
bool mayOpenUsbDevices (std::uint16_t vid, std::span<const std::uint16_t> pids, bool log);

/** The hint on the failure page of a failed driver installation: the rule to install on Linux, where the
    installation fails only for want of rights; empty on macOS. */
std::string installFailureHint();

} // namespace device_access
