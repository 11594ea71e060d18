// The power guards on Linux: the login manager's inhibitor lock and UPower's battery reading, over the system
// bus (GDBus). Each use opens a connection of its own and closes it again: no bus connection outlives a call,
// and a bus that goes away never ends the program (as the shared connection of g_bus_get would).

#include "Power.h"

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "Seams.h"
#include "orn/log/Log.h"

namespace power
{

namespace
{

// Limit for each call to a service. readSupply() stops at the first property that fails, so a
// silent service costs one timeout, but four slow answers in a row can add up to nearly 12
// seconds.
constexpr int kCallTimeoutMs = 3000;

// The login manager takes the kinds as one colon-separated string and answers with a single
// descriptor, so all of them are held and released together.
constexpr const char* kInhibitWhat =
    "shutdown:sleep:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key";
constexpr const char* kInhibitWho = "Korvan Firmware Updater";
constexpr const char* kInhibitWhy = "Firmware update in progress";

// unique_ptr calls its deleter only for a non-null pointer, so none of the three deleters here
// checks for null.
struct ErrorDeleter
{
    void operator() (GError* e) const noexcept { g_error_free (e); }
};
struct ObjectDeleter
{
    void operator() (gpointer o) const noexcept { g_object_unref (o); }
};
struct VariantDeleter
{
    void operator() (GVariant* v) const noexcept { g_variant_unref (v); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

/** The error's message, and frees it. */
std::string takeMessage (GError* error)
{
    // Owned from the start, so the error is freed only after its text has been copied into the
    // result. A null error or a null message gives "unknown error".
    const Error owned (error);
    return owned != nullptr && owned->message != nullptr ? owned->message : "unknown error";
}

/** A connection of our own to the system bus, closed when it goes. */
class SystemBus
{
public:
    // An address set in the seams wins; only an empty one makes GLib look up the system bus. On
    // failure the connection stays null and the reason is kept, so a caller must check get()
    // before it calls property().
    SystemBus()
    {
        GError* error = nullptr;
        std::string address = settings::seams().systemBusAddress;
        if (address.empty())
        {
            gchar* found = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (found == nullptr)
            {
                failure = takeMessage (error);
                return;
            }
            // Copied, because GLib's string is freed on the next line.
            address = found;
            g_free (found);
        }
        // The bus flag makes GLib send the Hello call that a message bus expects before any other;
        // a connection without it would be treated as one to a plain peer.
        connection = g_dbus_connection_new_for_address_sync (
            address.c_str(),
            static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr)
            failure = takeMessage (error);
    }

    ~SystemBus()
    {
        if (connection != nullptr)
        {
            // Closed explicitly: dropping our reference would not end the connection while GLib
            // still holds one of its own.
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }
    }

    // A copy would close and unreference the same connection a second time.
    SystemBus (const SystemBus&) = delete;
    SystemBus& operator= (const SystemBus&) = delete;

    GDBusConnection* get() const noexcept { return connection; }

    /** Why there is no connection. */
    const std::string& why() const noexcept { return failure; }

    /** A property's value, or no value with the reason in whyNot. */
    Variant property (const char* service, const char* path, const char* interface, const char* name,
                      std::string& whyNot) const
    {
        GError* error = nullptr;
        // Because "(v)" is given as the expected type, GLib turns a reply of any other shape into
        // an error, and the unpacking below can count on exactly one boxed value.
        GVariant* reply =
            g_dbus_connection_call_sync (connection, service, path, "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new ("(ss)", interface, name), G_VARIANT_TYPE ("(v)"),
                                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr)
        {
            whyNot = takeMessage (error);
            return nullptr;
        }
        GVariant* value = nullptr;
        // Unpacking "v" gives a new reference, so the value outlives the reply released next; the
        // returned Variant owns that reference.
        g_variant_get (reply, "(v)", &value);
        g_variant_unref (reply);
        return Variant (value);
    }

private:
    GDBusConnection* connection = nullptr;
    std::string failure;
};

// Owns the descriptor that stands for the inhibitor. The login manager ends the inhibition once
// every copy of the descriptor is closed, so destroying this object is the release.
class InhibitorLock final : public SleepLock
{
public:
    explicit InhibitorLock (int descriptor) : fd (descriptor) {}

    ~InhibitorLock() override
    {
        ::close (fd);
        ORN_LOG_INFO ("Sleep and shutdown allowed again");
    }

    InhibitorLock (const InhibitorLock&) = delete;
    InhibitorLock& operator= (const InhibitorLock&) = delete;

private:
    const int fd;
};

} // namespace

std::unique_ptr<SleepLock> preventSleep()
{
    // Needed only for asking: the connection closes on return, while the lock lives on in its
    // descriptor.
    const SystemBus bus;
    if (bus.get() == nullptr)
    {
        ORN_LOG_WARN ("Cannot keep the computer from sleeping during the update (no system bus: {})", bus.why());
        return nullptr;
    }

    GError* error = nullptr;
    GUnixFDList* received = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync (
        bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new ("(ssss)", kInhibitWhat, kInhibitWho, kInhibitWhy, "block"), G_VARIANT_TYPE ("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &received, nullptr, &error);
    if (reply == nullptr)
    {
        ORN_LOG_WARN ("Cannot keep the computer from sleeping during the update (login manager: {})",
                      takeMessage (error));
        return nullptr;
    }
    const std::unique_ptr<GUnixFDList, ObjectDeleter> fds (received);
    gint32 index = -1;
    // The "h" in the reply is a position in the descriptor list that came with it, not a
    // descriptor itself.
    g_variant_get (reply, "(h)", &index);
    g_variant_unref (reply);

    // Taken out of the answer, which GLib may keep (and with it a copy of the lock) for a while after the call:
    // ours is then the only descriptor of the lock. Closed on exec: a flashing program started meanwhile must not
    // hold the lock.
    gint count = 0;
    gint* taken = fds != nullptr ? g_unix_fd_list_steal_fds (fds.get(), &count) : nullptr;
    int fd = -1;
    // Stealing makes each descriptor ours to close. With index 0 and two descriptors, taken[0]
    // becomes the lock and taken[1] is closed; an index outside the list closes them all and
    // leaves fd at -1.
    for (gint i = 0; i < count; ++i)
        if (i == index)
            fd = taken[i];
        else
            ::close (taken[i]);
    g_free (taken);
    if (fd < 0)
    {
        ORN_LOG_WARN (
            "Cannot keep the computer from sleeping during the update (login manager: no lock in the answer)");
        return nullptr;
    }
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    ORN_LOG_INFO ("Sleep and shutdown inhibited until the update ends");
    return std::make_unique<InhibitorLock> (fd);
}

std::optional<Supply> readSupply()
{
    const SystemBus bus;
    if (bus.get() == nullptr)
    {
        ORN_LOG_WARN ("Power supply not known (no system bus: {}); going on", bus.why());
        return std::nullopt;
    }

    constexpr const char* kService = "org.freedesktop.UPower";
    // UPower's combined device, which stands for all batteries together, so there is no list of
    // devices to walk.
    constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
    constexpr const char* kDevice = "org.freedesktop.UPower.Device";
    std::string whyNot;
    // Each call is made only if the one before it succeeded, and a failure leaves the later
    // results null. Testing the percentage therefore covers all four, and whyNot holds the reason
    // of the one call that failed.
    const auto onBattery = bus.property (kService, "/org/freedesktop/UPower", kService, "OnBattery", whyNot);
    const auto present = onBattery ? bus.property (kService, kDisplayDevice, kDevice, "IsPresent", whyNot) : nullptr;
    const auto type = present ? bus.property (kService, kDisplayDevice, kDevice, "Type", whyNot) : nullptr;
    const auto percentage = type ? bus.property (kService, kDisplayDevice, kDevice, "Percentage", whyNot) : nullptr;
    if (percentage == nullptr)
    {
        ORN_LOG_WARN ("Power supply not known (UPower: {}); going on", whyNot);
        return std::nullopt;
    }
    // The typed getters below need exactly these types. On a mismatch GLib would log a critical
    // message and return zero, which would read as an empty battery.
    const auto is = [] (const Variant& v, const GVariantType* t) { return g_variant_is_of_type (v.get(), t); };
    if (! is (onBattery, G_VARIANT_TYPE_BOOLEAN) || ! is (present, G_VARIANT_TYPE_BOOLEAN) ||
        ! is (type, G_VARIANT_TYPE_UINT32) || ! is (percentage, G_VARIANT_TYPE_DOUBLE))
    {
        ORN_LOG_WARN ("Power supply not known (UPower answered with unexpected types); going on");
        return std::nullopt;
    }

    // UPower's number for a battery. The display device can also be of another type, such as a
    // UPS, and then counts as no battery even when it is present.
    constexpr guint32 kBatteryType = 2;
    Supply supply;
    supply.onBattery = g_variant_get_boolean (onBattery.get()) != FALSE;
    supply.batteryPresent =
        g_variant_get_boolean (present.get()) != FALSE && g_variant_get_uint32 (type.get()) == kBatteryType;
    supply.percentage = g_variant_get_double (percentage.get());
    ORN_LOG_INFO ("Power supply: {}, battery {}", supply.onBattery ? "on battery" : "on mains power",
                  supply.batteryPresent ? fmt::format ("at {:.1f} %", supply.percentage) : std::string ("absent"));
    return supply;
}

} // namespace power
