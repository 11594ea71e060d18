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
#include "wrapper/ListingCount.h"

namespace usb
{

namespace sysfs
{

namespace
{

constexpr const char* kUsbDevicesDir = "/sys/bus/usb/devices";
constexpr const char* kTtyClassDir = "/sys/class/tty";

// realpath fails when the path does not exist, so a result also proves that the file or folder was
// there at that moment. The buffer has to hold PATH_MAX bytes because realpath is not told its
// size.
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
    // from_chars takes no "0x", leading blank or plus sign, so the minus sign is the one prefix to
    // refuse here.
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars (text.data(), end, value, base);
    // Both tests are needed: ec catches text without digits and values too large for int, and ptr
    // catches trailing characters, so "12a" in base 10 is refused rather than read as 12.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// An attribute that cannot be read and one that holds no valid id give the same result, nothing.
std::optional<std::uint16_t> readHexId (const std::string& dir, const char* attribute)
{
    const auto text = readAttribute (dir, attribute);
    return text ? parseId (*text) : std::nullopt;
}

bool isRootHubName (std::string_view text)
{
    // The length test refuses a bare "usb"; the rest must be a decimal number, as in "usb1".
    return text.size() > 3 && text.substr (0, 3) == "usb" && parseNumber (text.substr (3), 10).has_value();
}

// How many tiers below its root hub a device sits: the ports of its name ("1-2.1" sits two below "usb1").
int tierOf (std::string_view name)
{
    if (! isUsbDeviceName (name))
        return 0;
    return 1 + static_cast<int> (std::count (name.begin(), name.end(), '.'));
}

// A name that may be looked up below a sysfs folder: one path element, never "." or "..".
bool isPlainName (std::string_view name)
{
    return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string_view::npos;
}

} // namespace

// Parses as int first so that a value beyond 16 bits is refused instead of cut: "10c4" gives
// 0x10C4, "1ffff" gives nothing.
std::optional<std::uint16_t> parseId (std::string_view text)
{
    const auto value = parseNumber (text, 16);
    if (! value || *value < 0 || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t> (*value);
}

// Checks the bus number, then takes the ports one at a time. The interface "1-2.1:1.0" is refused
// at its second port, "1:1", which is no number; a zero port or a trailing dot is refused too.
bool isUsbDeviceName (std::string_view text)
{
    const auto dash = text.find ('-');
    if (dash == std::string_view::npos || ! parseNumber (text.substr (0, dash), 10))
        return false;
    auto ports = text.substr (dash + 1);
    while (true)
    {
        const auto dot = ports.find ('.');
        // Without a further dot, substr with npos takes all that is left, so the last port goes
        // through the same check.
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
    // A busNumber given by the caller wins over the one in the name. Both fallbacks to 0 only
    // satisfy the types, since the name was checked above.
    const int bus = busNumber.value_or (parseNumber (deviceName.substr (0, dash), 10).value_or (0));
    if (bus < 0 || bus > 0xFF)
        return std::nullopt;

    std::uint32_t location = static_cast<std::uint32_t> (bus) << 24;
    // Each port takes four bits, from bit 20 down: for "1-2.3", 2 << 20 and 3 << 16 are added to 1
    // << 24. A sixth port lands at bit 0; a seventh finds shift at -4 and gives nothing, as does a
    // port above 15, which does not fit one digit.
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
    // O_CLOEXEC keeps the descriptor from leaking into a child process started meanwhile by
    // another thread.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::string text;
    std::array<char, 256> chunk{};
    // Reads in chunks until end of file, an error or about 4 KB. An interrupted read is repeated;
    // after any other error the text read so far is kept.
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
    // A blank attribute gives an empty string, which callers can tell from nothing, the result
    // when the file could not be opened.
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of (" \t\r\n");
    return text.substr (first, last - first + 1);
}

std::vector<DeviceRecord> listUsbDevices()
{
    listing_count::noteUsbListing();
    std::vector<std::string> names;
    if (DIR* dir = ::opendir (kUsbDevicesDir))
    {
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string_view name (entry->d_name);
            // The folder also holds interfaces such as "1-2:1.0"; both name checks refuse them, so
            // only devices and root hubs remain.
            if (isUsbDeviceName (name) || isRootHubName (name))
                names.emplace_back (name);
        }
        ::closedir (dir);
    }
    // readdir promises no order, so sorting keeps "the first device" the same from one listing to
    // the next. The order is by character: "1-10" comes before "1-2".
    std::sort (names.begin(), names.end());

    std::vector<DeviceRecord> devices;
    // Runs parallel to devices: parents[i] is the hub name of devices[i]. Both are filled only
    // after the id check, so a skipped entry cannot shift one against the other.
    std::vector<std::string> parents;
    for (auto& name : names)
    {
        const auto dir = std::string (kUsbDevicesDir) + "/" + name;
        const auto vid = readHexId (dir, "idVendor");
        const auto pid = readHexId (dir, "idProduct");
        if (! vid || ! pid)
            continue;

        DeviceRecord device;
        device.name = readAttribute (dir, "product").value_or ("");
        device.vid = vid;
        device.pid = pid;
        device.depth = tierOf (name);
        device.nodePath = deviceNodeOf (name).value_or ("");
        // The entries of the devices folder are links lying side by side; only the resolved path
        // nests a device in its hub's folder, which is what parentHubOf reads.
        const auto resolved = usbDeviceDir (name);
        const auto hub = resolved ? parentHubOf (*resolved) : std::nullopt;
        // Only a hub that sysfs lists as a USB device of its own identifies where the device sits.
        if (hub && usbDeviceDir (*hub))
            device.hubId = *hub;
        parents.push_back (hub.value_or (""));
        // name is moved from here, so everything derived from it must come before this line.
        device.path = std::move (name);
        devices.push_back (std::move (device));
    }

    // The parent is the listed hub above, found by name: a root hub ("usb1") sorts after the devices below it.
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto parent =
            std::find_if (devices.begin(), devices.end(),
                          [&] (const DeviceRecord& d) { return ! parents[i].empty() && d.path == parents[i]; });
        // A hub that was skipped for lack of ids is not found, and parent then stays empty
        // although hubId may be set.
        if (parent != devices.end())
            devices[i].parent = static_cast<std::size_t> (parent - devices.begin());
    }
    return devices;
}

std::optional<std::string> usbDeviceDir (std::string_view name)
{
    // Only names of these two forms are joined to the path, so a name with a slash or ".." never
    // reaches the file system.
    if (! isUsbDeviceName (name) && ! isRootHubName (name))
        return std::nullopt;
    return resolvePath (std::string (kUsbDevicesDir) + "/" + std::string (name));
}

// Works on the text of the path alone, so dir must already be resolved: ".../usb1/1-2/1-2.1" gives
// "1-2". The folder above a root hub is its controller, whose name has neither form, so a root hub
// gives nothing.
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

    // Starts at the tty's device link and drops one path element at a time until the last one is a
    // device name: ".../1-2.1/1-2.1:1.0" ends at ".../1-2.1". A port that is not on USB climbs to
    // the top and gives nothing.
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
    // Even two ints of full width with their signs need only 37 bytes with the terminator, so the
    // text is not cut.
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
    // The upper limit of 999 keeps each number within the three digits of the node path.
    if (! busNumber || ! devNumber || *busNumber <= 0 || *busNumber > 999 || *devNumber <= 0 || *devNumber > 999)
        return std::nullopt;
    return deviceNodePath (*busNumber, *devNumber);
}

} // namespace sysfs

namespace detail
{

const char* const kListingSource = "Linux sysfs";

std::vector<DeviceRecord> listUsbDevices()
{
    return sysfs::listUsbDevices();
}

} // namespace detail

void logHubOf (const DeviceRecord& device, std::string_view what)
{
    if (! device.hubId.empty())
        ORN_LOG_INFO ("Linux: {} {} sits below USB hub {}", what, device.path, device.hubId);
}

bool isOnSameHub (const std::string& portPath, const std::string& hubId)
{
    const auto hub = getPortHubId (portPath);
    // A port without a known hub matches no hubId, not even an empty one.
    return hub && *hub == hubId;
}

// Goes from the port to its USB device and then one folder up, so the result compares directly
// with DeviceRecord::hubId.
std::optional<std::string> getPortHubId (const std::string& portPath)
{
    const auto portDir = sysfs::usbDeviceDirOfPort (portPath);
    return portDir ? sysfs::parentHubOf (*portDir) : std::nullopt;
}

std::optional<std::string> findDevicePathOnHub (std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId)
{
    // Takes a fresh listing on each call. The temporary vector lives until the call returns, and
    // the path comes back as a string of its own, so nothing refers to the listing afterwards.
    return listing::findDevicePathOnHub (sysfs::listUsbDevices(), vid, pids, hubId);
}

} // namespace usb
