#pragma once

// A simulated USB bus for tests, benchmarks and the demo: sysfs devices and /dev nodes that the
// umockdev preload shows to this process and to the programs it starts. Only usable in a process
// started with the preloads (see README.md); isActive() tells.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "virtual/device/UsbDeviceModel.h"

namespace virtual_device
{

/** A simulated serial port: the node the updater opens and the testbed's end of the line. */
struct SerialLine
{
    std::string devicePath; // such as /dev/ttyACM0
    std::string sysPath;    // the tty's sysfs directory
    int deviceFd = -1;      // the other end of the line (owned by the testbed)
};

class UsbTestbed
{
public:
    static constexpr std::string_view kControllerPath = "/sys/devices/pci0000:00/0000:00:14.0";

    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed (const UsbTestbed&) = delete;
    UsbTestbed& operator= (const UsbTestbed&) = delete;

    /** Whether this process runs with the umockdev preload, so that the testbed is what it sees. */
    static bool isActive();

    /** Starts this program again with the preloads in place of the current process. Returns only when that
        failed (or the preloads did not take effect the first time), after saying so on stderr: the exit status
        to end with. */
    static int restartWithPreloads (char** argv, std::string_view program);

    /** The variable that marks a process restarted by restartWithPreloads (not passed on to its children). */
    static constexpr const char* kRestartedVariable = "KORVAN_TESTBED_RESTARTED";

    /** The root hub of a bus (usbN below the controller); returns its sysfs path. */
    std::string addRootHub (int bus);

    /** An external hub at a port of parent (a root hub or hub path). */
    std::string addHub (const std::string& parent, int port);

    /** A USB device at a port of parent, named like the kernel names it ("1-2.1" for port 1 of
        hub "1-2"). Returns its sysfs path. */
    std::string addUsbDevice (const std::string& parent, int port, std::uint16_t vid, std::uint16_t pid,
                              std::string_view product = {});

    /** A USB device that programs can open and talk to through libusb: its configuration in sysfs (the
        "descriptors" file, as the kernel shows it), a /dev/bus/usb node, and the model answering the node's
        requests. The interfaces are still added with addInterface(). Returns the sysfs path. */
    std::string addUsbDeviceWithModel (const std::string& parent, int port, std::uint16_t vid, std::uint16_t pid,
                                       std::string_view product, std::string_view serial,
                                       const std::vector<std::uint8_t>& descriptors,
                                       std::shared_ptr<UsbDeviceModel> model);

    /** Usbdevfs requests of the programs that no model answered (their request numbers, in hex), in the
        order they came; for finding what a program needs. */
    std::vector<std::string> unansweredRequests() const;

    /** An interface of a USB device ("1-2.1:1.<number>") with its class, subclass and protocol codes;
        returns its sysfs path. A DFU-mode device has one of class 0xfe, subclass 0x01, protocol 0x02. */
    std::string addInterface (const std::string& usbDevice, int number, std::uint8_t interfaceClass,
                              std::uint8_t subClass, std::uint8_t protocol);

    /** The folder that stands in for / in the processes that see the testbed (umockdev's UMOCKDEV_DIR). */
    std::string rootDir() const;

    /** A CDC interface with a tty below the USB device. A tty name is never used twice in one
        testbed: a port that comes back gets the next number. */
    SerialLine addSerialPort (const std::string& usbDevice, std::string_view ttyPrefix = "ttyACM");

    /** A built-in (not USB) serial port, such as a mainboard's ttyS0. */
    SerialLine addPlatformSerialPort();

    /** Removes the device and everything below it, children first; their serial lines hang up
        as on an unplugged device. Stop a simulator on such a line before removing it. */
    void removeDevice (const std::string& sysPath);

    /** Who may open the device nodes (serial lines, USB device nodes), as a udev rule decides on a real
        system. */
    enum class NodeRights
    {
        asCreated,   // as umockdev makes them (the default)
        withoutRule, // as Linux leaves them when no rule gives them to anyone: USB device nodes root's, mode 0664
                     // (every user may read them, none but root write); serial lines root's and group dialout's,
                     // mode 0660
        user,        // the user's, mode 0600, as a uaccess rule gives them to the user at the seat
    };

    /** Applies rights to the nodes present and to every node added later (serial lines' ptys and USB device
        nodes each their own, user meaning uid:gid), and opens the testbed's folders and umockdev's sockets to
        every user, so that a program run as uid (without privileges) sees the bus and is refused or allowed
        only by the nodes' rights. */
    void setNodeRights (NodeRights serialLines, NodeRights usbNodes, uid_t uid, gid_t gid);

    /** The kernel name of a device path's last element ("1-2.1"). */
    static std::string nameOf (const std::string& sysPath);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Hangs up the line as an unplugged device does: the updater's end then fails to write and reads
    end-of-file. The descriptor stays valid (it then refers to /dev/null). */
void hangUpLine (int deviceFd);

/** Waits, at most limit, until the program at the line's other end has read all that was written to it; false
    when the time ran out, giveUp() held or the line cannot be looked at. A line hung up drops what its reader has
    not read yet (as a port does whose device resets), so a device that answers and then leaves the bus waits for
    this first. */
bool waitUntilLineRead (int deviceFd, std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {});

} // namespace virtual_device
