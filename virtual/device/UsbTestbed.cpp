#include "virtual/device/UsbTestbed.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <umockdev.h>

#include "virtual/device/ToolScenario.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace virtual_device
{

namespace
{

/** The group that owns serial lines on Debian (20 where the system has no group of that name). */
gid_t dialoutGroup()
{
    static const gid_t gid = []
    {
        const auto* group = ::getgrnam ("dialout");
        return group != nullptr ? group->gr_gid : gid_t{20};
    }();
    return gid;
}

std::string hex4 (std::uint16_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text (4, '0');
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t> (value >> 4))
        text[static_cast<std::size_t> (i)] = digits[value & 0xF];
    return text;
}

std::string hexBytes (const std::vector<std::uint8_t>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const auto byte : bytes)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

/** What the kernel shows in a hub's "descriptors" file: its device descriptor and its one configuration (one
    interface of the hub class with its interrupt endpoint). libusb reads a device from it; without it libusb
    leaves the hub out, and counts the USB paths of the devices below it from a lower tier. */
std::vector<std::uint8_t> hubDescriptors (std::uint16_t vid, std::uint16_t pid)
{
    const auto low = [] (std::uint16_t v) { return static_cast<std::uint8_t> (v & 0xff); };
    const auto high = [] (std::uint16_t v) { return static_cast<std::uint8_t> (v >> 8); };
    return {// device: USB 2.0, hub class, single TT, 64-byte endpoint 0, one configuration
            0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, low (vid), high (vid), low (pid), high (pid), 0x00, 0x01,
            0x00, 0x00, 0x00, 0x01,
            // configuration 1: 25 bytes in all, one interface, self-powered
            0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xe0, 0x00,
            // interface 0: hub class, one endpoint
            0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
            // endpoint 0x81: interrupt, 1 byte, interval 12
            0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0c};
}

// Device paths are /sys paths; descriptions name them without the /sys prefix.
std::string descriptionPath (const std::string& sysPath)
{
    return sysPath.rfind ("/sys", 0) == 0 ? sysPath.substr (4) : sysPath;
}

// The usbdevfs side of a device node: what the kernel does between a program (libusb) and the device.
// Control transfers are answered at once by the model, so a submitted URB is complete when submitted and
// waits only to be reaped. Runs on umockdev's thread; the model locks its own state.
struct NodeHandler
{
    std::shared_ptr<UsbDeviceModel> model;
    std::mutex mutex; // guards unanswered
    std::vector<std::string> unanswered;
};

// The URBs of one open descriptor, completed and waiting to be reaped; kept on the umockdev client.
struct ReapQueue
{
    std::deque<UMockdevIoctlData*> urbs;
    ~ReapQueue()
    {
        for (auto* urb : urbs)
            g_object_unref (urb);
    }
};

constexpr const char* kReapQueueKey = "korvan-reap-queue";

ReapQueue& reapQueueOf (UMockdevIoctlClient* client)
{
    auto* queue = static_cast<ReapQueue*> (g_object_get_data (G_OBJECT (client), kReapQueueKey));
    if (queue == nullptr)
    {
        queue = new ReapQueue;
        g_object_set_data_full (G_OBJECT (client), kReapQueueKey, queue,
                                [] (gpointer p) { delete static_cast<ReapQueue*> (p); });
    }
    return *queue;
}

/** The ioctl's argument block (its size is in the request number), resolved from the client's memory. */
UMockdevIoctlData* resolveArgument (UMockdevIoctlClient* client, std::size_t size)
{
    GError* error = nullptr;
    auto* data = umockdev_ioctl_data_resolve (umockdev_ioctl_client_get_arg (client), 0, size, &error);
    g_clear_error (&error);
    return data;
}

void complete (UMockdevIoctlClient* client, int error)
{
    umockdev_ioctl_client_complete (client, error == 0 ? 0 : -1, error);
}

int submitUrb (NodeHandler& node, UMockdevIoctlClient* client)
{
    auto* urbData = resolveArgument (client, sizeof (usbdevfs_urb));
    if (urbData == nullptr)
        return EFAULT;
    auto* urb = reinterpret_cast<usbdevfs_urb*> (urbData->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
    {
        g_object_unref (urbData);
        return EINVAL; // the device has only its control endpoint
    }
    GError* error = nullptr;
    auto* bufferData = umockdev_ioctl_data_resolve (urbData, offsetof (usbdevfs_urb, buffer),
                                                    static_cast<gsize> (urb->buffer_length), &error);
    g_clear_error (&error);
    if (bufferData == nullptr)
    {
        g_object_unref (urbData);
        return EFAULT;
    }
    auto* buffer = bufferData->data;
    ControlSetup setup;
    setup.requestType = buffer[0];
    setup.request = buffer[1];
    setup.value = static_cast<std::uint16_t> (buffer[2] | buffer[3] << 8);
    setup.index = static_cast<std::uint16_t> (buffer[4] | buffer[5] << 8);
    setup.length = static_cast<std::uint16_t> (buffer[6] | buffer[7] << 8);
    const auto room = static_cast<std::size_t> (urb->buffer_length) - 8;
    const auto outLength = setup.isIn() ? 0 : std::min<std::size_t> (setup.length, room);
    const auto reply = node.model->control (setup, std::span<const std::uint8_t> (buffer + 8, outLength));

    switch (reply.outcome)
    {
        case ControlReply::Outcome::done:
        {
            const auto inLength = std::min (reply.data.size(), std::min<std::size_t> (setup.length, room));
            if (setup.isIn() && inLength > 0)
                std::memcpy (buffer + 8, reply.data.data(), inLength);
            urb->status = 0;
            urb->actual_length = static_cast<int> (setup.isIn() ? inLength : outLength);
            break;
        }
        case ControlReply::Outcome::stall:
            urb->status = -EPIPE;
            urb->actual_length = 0;
            break;
        case ControlReply::Outcome::noDevice:
            urb->status = -ENODEV;
            urb->actual_length = 0;
            break;
    }
    g_object_unref (bufferData);
    reapQueueOf (client).urbs.push_back (urbData);
    return 0;
}

int reapUrb (UMockdevIoctlClient* client, bool devicePresent)
{
    auto& queue = reapQueueOf (client);
    if (queue.urbs.empty())
        return devicePresent ? EAGAIN : ENODEV;
    auto* pointer = resolveArgument (client, sizeof (void*));
    if (pointer == nullptr)
        return EFAULT;
    auto* urbData = queue.urbs.front();
    queue.urbs.pop_front();
    umockdev_ioctl_data_set_ptr (pointer, 0, urbData);
    g_object_unref (urbData);
    g_object_unref (pointer);
    return 0;
}

/** Reads the unsigned int (or the first of several) that a request's argument points to. */
std::optional<unsigned> readArgument (UMockdevIoctlClient* client, std::size_t size, unsigned* second = nullptr)
{
    auto* data = resolveArgument (client, size);
    if (data == nullptr)
        return std::nullopt;
    unsigned values[2] = {};
    std::memcpy (values, data->data, std::min (size, sizeof (values)));
    g_object_unref (data);
    if (second != nullptr)
        *second = values[1];
    return values[0];
}

gboolean handleIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData)
{
    auto& node = *static_cast<NodeHandler*> (userData);
    auto& model = *node.model;
    const auto request = umockdev_ioctl_client_get_request (client);
    const bool present = model.present();

    switch (request)
    {
        case USBDEVFS_GET_CAPABILITIES:
        {
            auto* data = resolveArgument (client, sizeof (std::uint32_t));
            if (data == nullptr)
                return complete (client, EFAULT), TRUE;
            const std::uint32_t capabilities = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy (data->data, &capabilities, sizeof (capabilities));
            g_object_unref (data);
            complete (client, present ? 0 : ENODEV);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        {
            const auto number = readArgument (client, sizeof (unsigned));
            if (! number)
                return complete (client, EFAULT), TRUE;
            const auto n = static_cast<int> (*number);
            complete (client,
                      request == USBDEVFS_CLAIMINTERFACE ? model.claimInterface (n) : model.releaseInterface (n));
            return TRUE;
        }
        case USBDEVFS_SETINTERFACE:
        {
            unsigned alternate = 0;
            const auto number = readArgument (client, sizeof (usbdevfs_setinterface), &alternate);
            if (! number)
                return complete (client, EFAULT), TRUE;
            complete (client, model.setInterface (static_cast<int> (*number), static_cast<int> (alternate)));
            return TRUE;
        }
        case USBDEVFS_RESET: complete (client, model.resetDevice()); return TRUE;
        case USBDEVFS_SUBMITURB: complete (client, present ? submitUrb (node, client) : ENODEV); return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: complete (client, reapUrb (client, present)); return TRUE;
        case USBDEVFS_DISCARDURB:
            // Every URB completes when submitted: there is nothing in flight to discard.
            complete (client, EINVAL);
            return TRUE;
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP: complete (client, present ? 0 : ENODEV); return TRUE;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound to the DFU interface.
            complete (client, present ? ENODATA : ENODEV);
            return TRUE;
        case USBDEVFS_GET_SPEED: umockdev_ioctl_client_complete (client, 3 /* high speed */, 0); return TRUE;
        default:
        {
            char text[24];
            std::snprintf (text, sizeof (text), "0x%lx", request);
            const std::scoped_lock lock (node.mutex);
            node.unanswered.push_back (text);
            complete (client, ENOTTY);
            return TRUE;
        }
    }
}

/** Under a sanitizer: reads the program's and libraries' symbols now, while no testbed thread runs.
    The sanitizer reads them when it first reports (a suppressed report too), from inside dl_iterate_phdr,
    and the umockdev preload's file functions look up libc's with dlsym on their first call. Done then on
    a testbed thread while another thread unloads a library (JUCE closes libX11 at shutdown), the two
    wait on each other's loader lock for ever. */
void prepareSanitizerSymbolizer()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        char text[256];
                        __sanitizer_symbolize_pc (__builtin_return_address (0), "%p %F %L", text, sizeof (text));
                    });
#endif
}

/** Puts the variables that are set while a testbed runs into the environment now, empty where absent, before
    umockdev starts its worker thread. That thread reads the environment (GLib's getenv on each signal it
    connects, as it accepts the preload's socket connections), and glibc's setenv of a variable not yet there
    grows the environment array with realloc, freeing the array another thread may be walking: getenv on the
    worker then follows a freed pointer (a crash seen at the start of flow tests under load). A variable already
    there only has its value pointer replaced, and the old value is never freed. umockdev itself sets
    UMOCKDEV_DIR after starting the thread (see umockdev-environment-race.md); the tests' stand-in scenario
    (ToolScenario) is set while it runs. An empty UMOCKDEV_DIR changes no path in the preload, and an empty
    scenario is none. */
void reserveEnvironment()
{
    for (const char* name : {"UMOCKDEV_DIR", ToolScenario::kVariable})
        ::setenv (name, "", 0);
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
    struct AttachedNode
    {
        std::string devNode;
        UMockdevIoctlBase* handler = nullptr;
        NodeHandler* state = nullptr; // owned by the handler's signal connection
    };
    std::map<std::string, AttachedNode> modelNodes; // device sysfs path -> its node and handler
    mutable std::mutex nodesMutex;                  // guards modelNodes (devices come and go on other threads)

    NodeRights serialRights = NodeRights::asCreated;
    NodeRights usbRights = NodeRights::asCreated;
    uid_t rightsUid = 0;
    gid_t rightsGid = 0;
    std::mutex rightsMutex;

    enum class NodeKind
    {
        serialLine,
        usbNode
    };

    // The rights of one node: a serial line's pty or a USB node's file. Straight to the kernel: the preload
    // of this process would take a /dev path for one inside the testbed.
    void applyNodeRights (const std::filesystem::path& node, NodeRights rights, NodeKind kind) const
    {
        if (rights == NodeRights::asCreated)
            return;
        uid_t owner = 0;
        gid_t group = 0;
        unsigned mode = 0600;
        if (rights == NodeRights::user)
        {
            owner = rightsUid;
            group = rightsGid;
        }
        else if (kind == NodeKind::usbNode)
            mode = 0664;
        else
        {
            group = dialoutGroup();
            mode = 0660;
        }
        if (::syscall (SYS_fchownat, AT_FDCWD, node.c_str(), owner, group, 0) != 0 ||
            ::syscall (SYS_fchmodat, AT_FDCWD, node.c_str(), mode) != 0)
            // Also called on the device's own threads, where an exception would end the process: say it instead;
            // a test then sees the node as umockdev made it.
            std::fprintf (stderr, "UsbTestbed: cannot set the rights of %s: %s\n", node.c_str(), std::strerror (errno));
    }

    // Walks the testbed: folders and files readable by all, sockets open to all, nodes as the rights say.
    void applyRights()
    {
        const std::scoped_lock lock (rightsMutex);
        if (serialRights == NodeRights::asCreated && usbRights == NodeRights::asCreated)
            return;
        namespace fs = std::filesystem;
        gchar* rootText = umockdev_testbed_get_root_dir (testbed);
        const fs::path root (rootText);
        g_free (rootText);
        std::error_code ec;
        // The root takes the sockets that a program's libudev monitor binds there (umockdev's stand-in for the
        // kernel's uevent socket): writable by all, as /tmp is.
        fs::permissions (root, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace, ec);
        for (auto it = fs::recursive_directory_iterator (root, ec); ! ec && it != fs::recursive_directory_iterator();
             it.increment (ec))
        {
            const auto& path = it->path();
            const auto status = it->symlink_status (ec);
            const auto relative = path.lexically_relative (root).string();
            if (fs::is_symlink (status))
            {
                // A serial line: /dev/ttyACM0 -> /dev/pts/N, the pty being the node.
                if (relative.rfind ("dev/", 0) == 0)
                    if (const auto target = fs::read_symlink (path, ec);
                        ! ec && target.string().rfind ("/dev/pts/", 0) == 0)
                        applyNodeRights (target, serialRights, NodeKind::serialLine);
                continue;
            }
            if (fs::is_socket (status))
                fs::permissions (path, fs::perms::all, fs::perm_options::replace, ec);
            else if (fs::is_directory (status))
                fs::permissions (path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
            else if (relative.rfind ("dev/bus/usb/", 0) == 0)
                applyNodeRights (path, usbRights, NodeKind::usbNode);
            else
                fs::permissions (path, fs::perms::others_read, fs::perm_options::add, ec);
        }
    }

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
        if (deviceClass == "09")
            properties += "A: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nH: descriptors=" +
                          hexBytes (hubDescriptors (vid, pid)) + "\n";
        add (sysPath, properties);
        return sysPath;
    }
};

UsbTestbed::UsbTestbed() : impl (std::make_unique<Impl>())
{
    prepareSanitizerSymbolizer();
    reserveEnvironment();
    impl->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed()
{
    const std::scoped_lock lock (impl->nodesMutex);
    for (auto& [path, node] : impl->modelNodes)
    {
        umockdev_testbed_detach_ioctl (impl->testbed, node.devNode.c_str(), nullptr);
        g_object_unref (node.handler);
    }
    // Lines still open hang up with the testbed; the testbed closes their descriptors.
    g_object_unref (impl->testbed);
}

bool UsbTestbed::isActive()
{
    const char* preload = std::getenv ("LD_PRELOAD");
    return preload != nullptr && std::string_view (preload).find ("libumockdev-preload.so") != std::string_view::npos;
}

int UsbTestbed::restartWithPreloads (char** argv, std::string_view program)
{
    const std::string name (program);
    if (std::getenv (kRestartedVariable) != nullptr)
    {
        std::fprintf (stderr, "%s: the testbed preloads did not take effect\n", name.c_str());
        return 1;
    }
    ::setenv (kRestartedVariable, "1", 1);
    ::setenv ("LD_PRELOAD", KORVAN_TESTBED_PRELOAD, 1);
    ::execv ("/proc/self/exe", argv);
    std::perror ((name + ": restart failed").c_str());
    return 1;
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

std::string UsbTestbed::addUsbDeviceWithModel (const std::string& parent, int port, std::uint16_t vid,
                                               std::uint16_t pid, std::string_view product, std::string_view serial,
                                               const std::vector<std::uint8_t>& descriptors,
                                               std::shared_ptr<UsbDeviceModel> model)
{
    const auto parentName = nameOf (parent);
    const auto path = parent + "/" + childName (parentName, port);
    const int bus = busOf (parentName);
    const int devnum = impl->nextDevnum++;
    char node[32];
    std::snprintf (node, sizeof (node), "bus/usb/%03d/%03d", bus, devnum);
    const auto hex = hexBytes (descriptors);
    std::string properties = "N: " + std::string (node) + "\nE: DEVNAME=/dev/" + node +
                             "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=" + std::to_string (bus) +
                             "\nE: DEVNUM=" + std::to_string (devnum) + "\nA: idVendor=" + hex4 (vid) +
                             "\nA: idProduct=" + hex4 (pid) + "\nA: busnum=" + std::to_string (bus) +
                             "\nA: devnum=" + std::to_string (devnum) +
                             "\nA: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1"
                             "\nA: bDeviceClass=00\nH: descriptors=" +
                             hex + "\n";
    if (! product.empty())
        properties += "A: product=" + std::string (product) + "\nA: manufacturer=Tessaline\n";
    if (! serial.empty())
        properties += "A: serial=" + std::string (serial) + "\n";
    // umockdev writes the device's sysfs entry first and its node after it, so that a program listing the bus in
    // between finds a device without a node. The node is made here first (umockdev writes its own over it).
    const auto nodeFile = std::filesystem::path (rootDir()) / "dev" / node;
    std::error_code ec;
    std::filesystem::create_directories (nodeFile.parent_path(), ec);
    if (const int fd = ::open (nodeFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0)
        ::close (fd);
    impl->add (path, properties);

    Impl::AttachedNode attached;
    attached.devNode = "/dev/" + std::string (node);
    attached.handler = umockdev_ioctl_base_new();
    attached.state = new NodeHandler{std::move (model), {}, {}};
    g_signal_connect_data (
        attached.handler, "handle-ioctl", G_CALLBACK (handleIoctl), attached.state,
        [] (gpointer data, GClosure*) { delete static_cast<NodeHandler*> (data); }, GConnectFlags (0));
    GError* error = nullptr;
    if (! umockdev_testbed_attach_ioctl (impl->testbed, attached.devNode.c_str(), attached.handler, &error))
    {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error (&error);
        g_object_unref (attached.handler);
        throw std::runtime_error ("umockdev could not attach a handler to " + attached.devNode + ": " + message);
    }
    {
        const std::scoped_lock lock (impl->nodesMutex);
        impl->modelNodes[path] = attached;
    }
    impl->applyRights();
    return path;
}

std::vector<std::string> UsbTestbed::unansweredRequests() const
{
    std::vector<std::string> all;
    const std::scoped_lock lock (impl->nodesMutex);
    for (const auto& [path, node] : impl->modelNodes)
    {
        const std::scoped_lock nodeLock (node.state->mutex);
        all.insert (all.end(), node.state->unanswered.begin(), node.state->unanswered.end());
    }
    return all;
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
    impl->applyRights();
    return line;
}

void UsbTestbed::setNodeRights (NodeRights serialLines, NodeRights usbNodes, uid_t uid, gid_t gid)
{
    {
        const std::scoped_lock lock (impl->rightsMutex);
        impl->serialRights = serialLines;
        impl->usbRights = usbNodes;
        impl->rightsUid = uid;
        impl->rightsGid = gid;
    }
    impl->applyRights();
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
        {
            const std::scoped_lock lock (impl->nodesMutex);
            if (const auto node = impl->modelNodes.find (path); node != impl->modelNodes.end())
            {
                // Programs that still hold the node open keep reaching the handler (and the model, which by
                // now answers that it is gone); new opens find no node.
                umockdev_testbed_detach_ioctl (impl->testbed, node->second.devNode.c_str(), nullptr);
                g_object_unref (node->second.handler);
                impl->modelNodes.erase (node);
            }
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

bool waitUntilLineRead (int deviceFd, std::chrono::milliseconds limit, const std::function<bool()>& giveUp)
{
    // Looked at from the reader's end, which this opens by its real name. poll() there also moves into it what the
    // kernel has not passed on from this end yet (FIONREAD would count those bytes as absent). The call goes to
    // the system directly: the umockdev preload takes calls on device nodes it knows for its own.
    char name[64];
    if (::ptsname_r (deviceFd, name, sizeof (name)) != 0)
        return false;
    const int readerEnd = ::open (name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readerEnd < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool read = false;
    for (;;)
    {
        pollfd unread{readerEnd, POLLIN, 0};
        const timespec now{};
        const auto ready = ::syscall (SYS_ppoll, &unread, 1, &now, nullptr, 8);
        if (ready < 0 || (read = ready == 0) || std::chrono::steady_clock::now() >= end || (giveUp && giveUp()))
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ::close (readerEnd);
    return read;
}

} // namespace virtual_device
