// USB devices read directly from sysfs; no child process.

#include "wrapper/UsbDriverWrapper_linux.h"
#include "wrapper/UsbDriverWrapper.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "orn/log/Log.h"

namespace usb
{

namespace sysfs
{

namespace
{

constexpr const char* kUsbDevicesDir = "/sys/bus/usb/devices";
constexpr const char* kTtyClassDir = "/sys/class/tty";

std::optional<std::string> resolvePath (const std::string& path)
{
    std::array<char, PATH_MAX + 1> buffer{};
    if (::realpath (path.c_str(), buffer.data()) == nullptr)
        return std::nullopt;
    return std::string (buffer.data());
}

std::string_view baseName (std::string_view path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string_view::npos ? path : path.substr (slash + 1);
}

// Digits only: from_chars would also take a minus sign ("-0" as 0).
std::optional<int> parseNumber (std::string_view text, int base)
{
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars (text.data(), end, value, base);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> readHexId (const std::string& dir, const char* attribute)
{
    const auto text = readAttribute (dir, attribute);
    return text ? parseId (*text) : std::nullopt;
}

bool isRootHubName (std::string_view text)
{
    return text.size() > 3 && text.substr (0, 3) == "usb" && parseNumber (text.substr (3), 10).has_value();
}

// A name that may be looked up below a sysfs folder: one path element, never "." or "..".
bool isPlainName (std::string_view name)
{
    return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string_view::npos;
}

} // namespace

std::optional<std::uint16_t> parseId (std::string_view text)
{
    const auto value = parseNumber (text, 16);
    if (! value || *value < 0 || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t> (*value);
}

bool isUsbDeviceName (std::string_view text)
{
    const auto dash = text.find ('-');
    if (dash == std::string_view::npos || ! parseNumber (text.substr (0, dash), 10))
        return false;
    auto ports = text.substr (dash + 1);
    while (true)
    {
        const auto dot = ports.find ('.');
        const auto port = parseNumber (ports.substr (0, dot), 10);
        if (! port || *port <= 0)
            return false;
        if (dot == std::string_view::npos)
            return true;
        ports = ports.substr (dot + 1);
    }
}

std::optional<std::uint32_t> locationIdOf (std::string_view deviceName, std::optional<int> busNumber)
{
    if (! isUsbDeviceName (deviceName))
        return std::nullopt;
    const auto dash = deviceName.find ('-');
    const int bus = busNumber.value_or (parseNumber (deviceName.substr (0, dash), 10).value_or (0));
    if (bus < 0 || bus > 0xFF)
        return std::nullopt;

    std::uint32_t location = static_cast<std::uint32_t> (bus) << 24;
    int shift = 20;
    auto ports = deviceName.substr (dash + 1);
    while (true)
    {
        const auto dot = ports.find ('.');
        const int port = parseNumber (ports.substr (0, dot), 10).value_or (0);
        if (shift < 0 || port > 0xF)
            return std::nullopt;
        location |= static_cast<std::uint32_t> (port) << shift;
        shift -= 4;
        if (dot == std::string_view::npos)
            return location;
        ports = ports.substr (dot + 1);
    }
}

std::optional<std::string> readAttribute (const std::string& dir, const char* attribute)
{
    const auto path = dir + "/" + attribute;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::string text;
    std::array<char, 256> chunk{};
    while (text.size() < 4096)
    {
        const auto n = ::read (fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append (chunk.data(), static_cast<std::size_t> (n));
    }
    ::close (fd);

    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of (" \t\r\n");
    return text.substr (first, last - first + 1);
}

std::vector<UsbDevice> listUsbDevices()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir (kUsbDevicesDir))
    {
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string_view name (entry->d_name);
            if (isUsbDeviceName (name) || isRootHubName (name))
                names.emplace_back (name);
        }
        ::closedir (dir);
    }
    std::sort (names.begin(), names.end());

    std::vector<UsbDevice> devices;
    for (auto& name : names)
    {
        const auto dir = std::string (kUsbDevicesDir) + "/" + name;
        const auto vid = readHexId (dir, "idVendor");
        const auto pid = readHexId (dir, "idProduct");
        if (vid && pid)
            devices.push_back ({std::move (name), *vid, *pid});
    }
    return devices;
}

std::optional<std::string> usbDeviceDir (std::string_view name)
{
    if (! isUsbDeviceName (name) && ! isRootHubName (name))
        return std::nullopt;
    return resolvePath (std::string (kUsbDevicesDir) + "/" + std::string (name));
}

std::optional<std::string> parentHubOf (const std::string& dir)
{
    const auto slash = dir.rfind ('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    const auto parent = std::string (baseName (std::string_view (dir).substr (0, slash)));
    if (! isUsbDeviceName (parent) && ! isRootHubName (parent))
        return std::nullopt;
    return parent;
}

std::optional<std::string> usbDeviceDirOfPort (std::string_view portPath)
{
    const auto name = baseName (portPath);
    if (! isPlainName (name))
        return std::nullopt;

    auto dir = resolvePath (std::string (kTtyClassDir) + "/" + std::string (name) + "/device");
    // The tty's device is the USB interface ("1-2.1:1.0") or, for some drivers, below it.
    while (dir && dir->size() > 1)
    {
        if (isUsbDeviceName (baseName (*dir)))
            return dir;
        dir->erase (dir->rfind ('/'));
    }
    return std::nullopt;
}

std::string deviceNodePath (int bus, int devnum)
{
    char node[40];
    std::snprintf (node, sizeof (node), "/dev/bus/usb/%03d/%03d", bus, devnum);
    return node;
}

std::optional<std::string> deviceNodeOf (std::string_view name)
{
    if (! isUsbDeviceName (name) && ! isRootHubName (name))
        return std::nullopt;
    const auto dir = std::string (kUsbDevicesDir) + "/" + std::string (name);
    const auto bus = readAttribute (dir, "busnum");
    const auto devnum = readAttribute (dir, "devnum");
    const auto busNumber = bus ? parseNumber (*bus, 10) : std::nullopt;
    const auto devNumber = devnum ? parseNumber (*devnum, 10) : std::nullopt;
    if (! busNumber || ! devNumber || *busNumber <= 0 || *busNumber > 999 || *devNumber <= 0 || *devNumber > 999)
        return std::nullopt;
    return deviceNodePath (*busNumber, *devNumber);
}

} // namespace sysfs

namespace detail
{

const char* const kListingSource = "Linux sysfs";

juce::String queryUsbListing()
{
    // The same shape as the registry listing the shared rules read: one node line per device,
    // then its ids in decimal.
    juce::String text;
    for (const auto& device : sysfs::listUsbDevices())
    {
        text << "+-o " << juce::String (device.name) << "  <class USB device>\n";
        text << "  |   \"idProduct\" = " << juce::String (device.pid) << "\n";
        text << "  |   \"idVendor\" = " << juce::String (device.vid) << "\n";
    }
    return text;
}

} // namespace detail

namespace
{

// The hub directly above the first device for which isWanted is true, as a USB device name.
template <typename Predicate>
std::optional<std::string> hubAbove (const std::vector<sysfs::UsbDevice>& devices, Predicate isWanted,
                                     std::string_view what)
{
    for (const auto& device : devices)
    {
        if (! isWanted (device))
            continue;
        const auto dir = sysfs::usbDeviceDir (device.name);
        const auto hub = dir ? sysfs::parentHubOf (*dir) : std::nullopt;
        if (! hub || ! sysfs::usbDeviceDir (*hub))
            return std::nullopt;
        ORN_LOG_INFO ("Linux: {} {} sits below USB hub {}", what, device.name, *hub);
        return hub;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> getBtAudioHubId (std::uint16_t vid)
{
    return hubAbove (
        sysfs::listUsbDevices(),
        [vid, &pids = product::getBtAudioPids()] (const sysfs::UsbDevice& d)
        { return d.vid == vid && std::find (pids.begin(), pids.end(), d.pid) != pids.end(); },
        "BT Audio device");
}

std::optional<std::string> getLumetAudioHubId()
{
    // The device that identified the model: the first attached id in catalogue order (as identification tries
    // them), then the first device with it in listing order.
    auto ids = product::getLumetAudioIds();
    const auto& rowIds = getProductConfig().audioIds;
    if (! rowIds.empty())
        std::erase_if (ids, [&rowIds] (const ProductConfig::UsbId& id)
                       { return std::find (rowIds.begin(), rowIds.end(), id) == rowIds.end(); });
    const auto devices = sysfs::listUsbDevices();
    for (const auto& id : ids)
    {
        const auto isDevice = [&id] (const sysfs::UsbDevice& d) { return ProductConfig::UsbId{d.vid, d.pid} == id; };
        if (std::any_of (devices.begin(), devices.end(), isDevice))
            return hubAbove (devices, isDevice, "Lumet USB Audio device");
    }
    return std::nullopt;
}

std::optional<std::string> getDeviceHubId (std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    return hubAbove (
        sysfs::listUsbDevices(),
        [vid, pids] (const sysfs::UsbDevice& d)
        { return d.vid == vid && std::find (pids.begin(), pids.end(), d.pid) != pids.end(); },
        "DFU device");
}

bool isOnSameHub (const std::string& portPath, const std::string& hubId)
{
    const auto hub = getPortHubId (portPath);
    return hub && *hub == hubId;
}

std::optional<std::string> getPortHubId (const std::string& portPath)
{
    const auto portDir = sysfs::usbDeviceDirOfPort (portPath);
    return portDir ? sysfs::parentHubOf (*portDir) : std::nullopt;
}

std::optional<std::string> findDevicePathOnHub (std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId)
{
    for (const auto& device : sysfs::listUsbDevices())
    {
        if (device.vid != vid || std::find (pids.begin(), pids.end(), device.pid) == pids.end())
            continue;
        const auto dir = sysfs::usbDeviceDir (device.name);
        if (dir && sysfs::parentHubOf (*dir) == hubId)
            return device.name;
    }
    return std::nullopt;
}

} // namespace usb
