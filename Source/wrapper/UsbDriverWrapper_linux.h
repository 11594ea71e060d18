#pragma once

// The Linux USB registry (sysfs) as the USB and serial port layers read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/UsbDriverWrapper.h"

namespace usb::sysfs
{

/** Every USB device of /sys/bus/usb/devices with readable ids, in name order ("1-2", "1-2.1", ..., "usb1"): its
    USB path (the sysfs name), product name, ids, tier (0 for a root hub), the hub above it and its device node. */
std::vector<DeviceRecord> listUsbDevices();

/** The sysfs directory (symbolic links resolved) of the USB device named name, if it exists. */
std::optional<std::string> usbDeviceDir (std::string_view name);

/** The sysfs directory (symbolic links resolved) of the USB device that the serial port at
    portPath (such as /dev/ttyACM0) belongs to, or nothing when it is not a USB port. */
std::optional<std::string> usbDeviceDirOfPort (std::string_view portPath);

/** The name of the hub directly above the USB device dir (a sysfs directory): a device name such as "1-2.1", or
    a root hub's "usb1"; nothing for anything else. */
std::optional<std::string> parentHubOf (const std::string& dir);

/** The text of the attribute file dir/attribute with surrounding white space removed, or nothing. */
std::optional<std::string> readAttribute (const std::string& dir, const char* attribute);

/** The id in the text of an idVendor or idProduct attribute: hexadecimal digits only, at most 0xFFFF. */
std::optional<std::uint16_t> parseId (std::string_view text);

/** Whether text is a USB device name: a bus number, '-', then port numbers joined by '.'. */
bool isUsbDeviceName (std::string_view text);

/** The location of a USB device in the other platform's form: the bus number in bits 24 to 31,
    then one hexadecimal digit per port of the path from bit 20 down ("1-2.3" on bus 1 gives
    0x01230000). Nothing for a name that is not a device name or has more than six tiers. */
std::optional<std::uint32_t> locationIdOf (std::string_view deviceName, std::optional<int> busNumber);

/** The device node of a USB device: /dev/bus/usb/BBB/DDD with the bus and device numbers in three digits. */
std::string deviceNodePath (int bus, int devnum);

/** The device node of the USB device named name, from its busnum and devnum attributes; nothing when they
    cannot be read or are out of range (1 to 999). */
std::optional<std::string> deviceNodeOf (std::string_view name);

} // namespace usb::sysfs
