#include "virtual/device/UsbTestbed.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <umockdev.h>

namespace virtual_device
{

namespace
{

std::string hex4 (std::uint16_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text (4, '0');
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t> (value >> 4))
        text[static_cast<std::size_t> (i)] = digits[value & 0xF];
    return text;
}

// Device paths are /sys paths; descriptions name them without the /sys prefix.
std::string descriptionPath (const std::string& sysPath)
{
    return sysPath.rfind ("/sys", 0) == 0 ? sysPath.substr (4) : sysPath;
}

} // namespace

struct UsbTestbed::Impl
{
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::string> devices;         // sysfs paths in the order they were added
    std::map<std::string, int> lines;         // tty sysfs path -> testbed end of the line
    std::map<std::string, std::string> nodes; // tty sysfs path -> its /dev node
    std::map<std::string, int> ttyCounters;
    int nextDevnum = 2;

    void add (const std::string& sysPath, const std::string& properties)
    {
        const auto text = "P: " + descriptionPath (sysPath) + "\n" + properties;
        GError* error = nullptr;
        if (! umockdev_testbed_add_from_string (testbed, text.c_str(), &error))
        {
            const std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error (&error);
            throw std::runtime_error ("umockdev could not add " + sysPath + ": " + message);
        }
        devices.push_back (sysPath);
    }

    std::string usbDevice (const std::string& sysPath, int bus, std::uint16_t vid, std::uint16_t pid,
                           std::string_view product, std::string_view deviceClass)
    {
        std::string properties =
            "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=" + std::to_string (bus) +
            "\nA: idVendor=" + hex4 (vid) + "\nA: idProduct=" + hex4 (pid) + "\nA: busnum=" + std::to_string (bus) +
            "\nA: devnum=" + std::to_string (nextDevnum++) + "\nA: bDeviceClass=" + std::string (deviceClass) + "\n";
        if (! product.empty())
            properties += "A: product=" + std::string (product) + "\nA: manufacturer=Tessaline\n";
        add (sysPath, properties);
        return sysPath;
    }
};

UsbTestbed::UsbTestbed() : impl (std::make_unique<Impl>())
{
    impl->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed()
{
    // Lines still open hang up with the testbed; the testbed closes their descriptors.
    g_object_unref (impl->testbed);
}

bool UsbTestbed::isActive()
{
    const char* preload = std::getenv ("LD_PRELOAD");
    return preload != nullptr && std::string_view (preload).find ("libumockdev-preload.so") != std::string_view::npos;
}

std::string UsbTestbed::nameOf (const std::string& sysPath)
{
    return sysPath.substr (sysPath.rfind ('/') + 1);
}

namespace
{

int busOf (const std::string& name)
{
    if (name.rfind ("usb", 0) == 0)
        return std::stoi (name.substr (3));
    return std::stoi (name.substr (0, name.find ('-')));
}

std::string childName (const std::string& parentName, int port)
{
    if (parentName.rfind ("usb", 0) == 0)
        return parentName.substr (3) + "-" + std::to_string (port);
    return parentName + "." + std::to_string (port);
}

} // namespace

std::string UsbTestbed::addRootHub (int bus)
{
    const auto path = std::string (kControllerPath) + "/usb" + std::to_string (bus);
    return impl->usbDevice (path, bus, 0x1d6b, 0x0002, "xHCI Host Controller", "09");
}

std::string UsbTestbed::addHub (const std::string& parent, int port)
{
    const auto parentName = nameOf (parent);
    const auto path = parent + "/" + childName (parentName, port);
    return impl->usbDevice (path, busOf (parentName), 0x05e3, 0x0610, "USB2.1 Hub", "09");
}

std::string UsbTestbed::addUsbDevice (const std::string& parent, int port, std::uint16_t vid, std::uint16_t pid,
                                      std::string_view product)
{
    const auto parentName = nameOf (parent);
    const auto path = parent + "/" + childName (parentName, port);
    return impl->usbDevice (path, busOf (parentName), vid, pid, product, "00");
}

std::string UsbTestbed::addInterface (const std::string& usbDevice, int number, std::uint8_t interfaceClass,
                                      std::uint8_t subClass, std::uint8_t protocol)
{
    const auto hex2 = [] (std::uint8_t value) { return hex4 (value).substr (2); };
    const auto path = usbDevice + "/" + nameOf (usbDevice) + ":1." + std::to_string (number);
    impl->add (path, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=" + hex2 (interfaceClass) +
                         "\nA: bInterfaceSubClass=" + hex2 (subClass) + "\nA: bInterfaceProtocol=" + hex2 (protocol) +
                         "\nA: bInterfaceNumber=" + hex2 (static_cast<std::uint8_t> (number)) + "\n");
    return path;
}

std::string UsbTestbed::rootDir() const
{
    gchar* root = umockdev_testbed_get_root_dir (impl->testbed);
    std::string text (root != nullptr ? root : "");
    g_free (root);
    return text;
}

SerialLine UsbTestbed::addSerialPort (const std::string& usbDevice, std::string_view ttyPrefix)
{
    const auto interfaceName = nameOf (usbDevice) + ":1.0";
    const auto interfacePath = usbDevice + "/" + interfaceName;
    if (std::find (impl->devices.begin(), impl->devices.end(), interfacePath) == impl->devices.end())
        impl->add (interfacePath, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\n"
                                  "A: bInterfaceClass=02\nA: bInterfaceNumber=00\n");

    auto& counter = impl->ttyCounters[std::string (ttyPrefix)];
    const auto ttyName = std::string (ttyPrefix) + std::to_string (counter++);
    const auto ttyPath = interfacePath + "/tty/" + ttyName;
    impl->add (ttyPath, "N: " + ttyName + "\nE: DEVNAME=/dev/" + ttyName +
                            "\nE: SUBSYSTEM=tty\nE: MAJOR=166\nE: MINOR=" + std::to_string (counter - 1) +
                            "\nL: device=../../../" + interfaceName + "\n");

    SerialLine line;
    line.devicePath = "/dev/" + ttyName;
    line.sysPath = ttyPath;
    line.deviceFd = umockdev_testbed_get_dev_fd (impl->testbed, line.devicePath.c_str());
    if (line.deviceFd < 0)
        throw std::runtime_error ("umockdev gave no line for " + line.devicePath);
    impl->lines[ttyPath] = line.deviceFd;
    impl->nodes[ttyPath] = line.devicePath;
    return line;
}

SerialLine UsbTestbed::addPlatformSerialPort()
{
    const std::string platformDevice = "/sys/devices/platform/serial-port.0";
    if (std::find (impl->devices.begin(), impl->devices.end(), platformDevice) == impl->devices.end())
        impl->add (platformDevice, "E: SUBSYSTEM=platform\n");

    auto& counter = impl->ttyCounters["ttyS"];
    const auto ttyName = "ttyS" + std::to_string (counter++);
    const auto ttyPath = platformDevice + "/tty/" + ttyName;
    impl->add (ttyPath, "N: " + ttyName + "\nE: DEVNAME=/dev/" + ttyName + "\nE: SUBSYSTEM=tty\nE: MAJOR=4\nE: MINOR=" +
                            std::to_string (64 + counter - 1) + "\nL: device=../../../serial-port.0\n");

    SerialLine line{"/dev/" + ttyName, ttyPath,
                    umockdev_testbed_get_dev_fd (impl->testbed, ("/dev/" + ttyName).c_str())};
    impl->lines[ttyPath] = line.deviceFd;
    impl->nodes[ttyPath] = line.devicePath;
    return line;
}

void UsbTestbed::removeDevice (const std::string& sysPath)
{
    std::vector<std::string> doomed;
    for (const auto& path : impl->devices)
        if (path == sysPath || path.rfind (sysPath + "/", 0) == 0)
            doomed.push_back (path);
    // Deeper paths first: children leave before their parents.
    std::sort (doomed.begin(), doomed.end(), [] (const auto& a, const auto& b) { return a.size() > b.size(); });

    for (const auto& path : doomed)
    {
        if (const auto line = impl->lines.find (path); line != impl->lines.end())
        {
            hangUpLine (line->second);
            impl->lines.erase (line);
        }
        umockdev_testbed_remove_device (impl->testbed, path.c_str());
        // umockdev leaves the node in /dev, a link to the line's pty; once hung up, the pty's
        // number goes to the next pty opened anywhere, which the stale node would then reach.
        if (const auto node = impl->nodes.find (path); node != impl->nodes.end())
        {
            gchar* root = umockdev_testbed_get_root_dir (impl->testbed);
            const auto file = std::string (root) + node->second;
            g_free (root);
            ::unlink (file.c_str());
            impl->nodes.erase (node);
        }
        impl->devices.erase (std::find (impl->devices.begin(), impl->devices.end(), path));
    }
}

void hangUpLine (int deviceFd)
{
    // Replacing the last reference to the line's far end hangs the line up; the descriptor number
    // stays taken, so the testbed's own close later stays harmless.
    const int nullFd = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0)
        return;
    ::dup2 (nullFd, deviceFd);
    ::close (nullFd);
}

} // namespace virtual_device
