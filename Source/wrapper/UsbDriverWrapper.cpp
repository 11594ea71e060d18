#include "wrapper/UsbDriverWrapper.h"

#include <algorithm>
#include <iterator>

#include "orn/log/Log.h"
#include "wrapper/DeviceAccess.h"
#include "wrapper/Subprocess.h"

namespace usb
{

namespace listing
{

namespace
{

const DeviceRecord* findFirst (Devices devices, const auto& isWanted)
{
    const auto found = std::find_if (devices.begin(), devices.end(), isWanted);
    return found == devices.end() ? nullptr : &*found;
}

} // namespace

bool allHavingDriver (Devices devices, std::uint16_t vid, std::uint16_t pid)
{
    const auto found =
        std::find_if (devices.begin(), devices.end(), [vid, pid] (const DeviceRecord& d) { return d.has (vid, pid); });
    if (found == devices.end())
        return false;
    if (std::next (found) == devices.end())
        ORN_LOG_INFO ("{}: USB device VID=0x{:04X} PID=0x{:04X} present", detail::kListingSource, vid, pid);
    return true;
}

const DeviceRecord* findDevice (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    return findFirst (devices, [vid, pids] (const DeviceRecord& d) { return d.hasAny (vid, pids); });
}

bool anyDevicePresent (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    return findDevice (devices, vid, pids) != nullptr;
}

bool anyDeviceWithVid (Devices devices, std::uint16_t vid)
{
    return findFirst (devices, [vid] (const DeviceRecord& d) { return d.vid == vid; }) != nullptr;
}

const DeviceRecord* findBtAudioDevice (Devices devices, std::uint16_t vid)
{
    return findDevice (devices, vid, product::getBtAudioPids());
}

std::optional<std::uint16_t> findBtAudioPid (Devices devices, std::uint16_t vid)
{
    const auto* device = findBtAudioDevice (devices, vid);
    if (device == nullptr)
        return std::nullopt;
    ORN_LOG_INFO ("{}: BT Audio device PID=0x{:04X} found", detail::kListingSource, *device->pid);
    return device->pid;
}

std::optional<ProductConfig::UsbId> findLumetAudioId (Devices devices)
{
    for (const auto& candidate : product::getLumetAudioIds())
    {
        if (findFirst (devices, [&candidate] (const DeviceRecord& d) { return d.has (candidate.vid, candidate.pid); }))
        {
            ORN_LOG_INFO ("{}: Lumet USB Audio device found ({:04X}:{:04X})", detail::kListingSource, candidate.vid,
                          candidate.pid);
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> findDevicePathOnHub (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId)
{
    // A device whose hub is not known sits below no hub.
    const auto* device = findFirst (devices, [&] (const DeviceRecord& d)
                                    { return ! d.hubId.empty() && d.hubId == hubId && d.hasAny (vid, pids); });
    if (device == nullptr)
        return std::nullopt;
    return device->path;
}

std::vector<DeviceRecord> supportedDevices (Devices devices)
{
    std::vector<DeviceRecord> found;
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto& device = devices[i];
        if (! device.vid || ! device.pid || ! product::isOwnId ({*device.vid, *device.pid}))
            continue;
        // A node of the listing stands for itself where neither a hub identity nor the node above is known.
        const auto group = ! device.hubId.empty() ? "hub " + device.hubId
                           : device.parent        ? "node " + std::to_string (*device.parent)
                                                  : "self " + std::to_string (i);
        if (std::find (groups.begin(), groups.end(), group) != groups.end())
            continue;
        groups.push_back (group);
        found.push_back (device);
    }
    return found;
}

} // namespace listing

bool allHavingDriver (std::uint16_t vid, std::uint16_t pid)
{
    // On Linux the driver of a device is in place for this user when the user may open its device node (a udev
    // rule gives it); on macOS presence is enough.
    return listing::allHavingDriver (detail::listUsbDevices(), vid, pid) &&
           device_access::mayOpenUsbDevices (vid, std::span (&pid, 1), false);
}

bool anyDevicePresent (std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    if (pids.empty())
        return false;
    return listing::anyDevicePresent (detail::listUsbDevices(), vid, pids);
}

bool anyDeviceWithVid (std::uint16_t vid)
{
    return listing::anyDeviceWithVid (detail::listUsbDevices(), vid);
}

bool installDriverForAll (std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    // Nothing is installed from here. On Linux the rights come from a udev rule, which only the owner can
    // install; udev applies it a moment after the device node appears, so the rights are waited for briefly.
    // On macOS the first check answers at once.
    const auto deadline = std::chrono::steady_clock::now() + detail::kRuleGrace;
    while (! device_access::mayOpenUsbDevices (vid, pids, false))
    {
        if (std::chrono::steady_clock::now() >= deadline || ! subprocess::pauseUnlessExiting (detail::kRulePoll))
            return device_access::mayOpenUsbDevices (vid, pids, true); // logs the nodes refused
    }
    return true;
}

std::optional<std::uint16_t> findBtAudioPid (std::uint16_t vid)
{
    return listing::findBtAudioPid (detail::listUsbDevices(), vid);
}

std::vector<DeviceRecord> supportedDevices()
{
    return listing::supportedDevices (detail::listUsbDevices());
}

std::vector<DeviceRecord> attachedDevices()
{
    return detail::listUsbDevices();
}

std::optional<ProductConfig::UsbId> findLumetAudioId()
{
    return listing::findLumetAudioId (detail::listUsbDevices());
}

} // namespace usb
