#pragma once

// usb: which USB devices are attached, by vendor and product id, without opening them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ProductConfig.h"

namespace usb
{

/** True when a device with both ids is attached and ready to use: on macOS attached is enough; on Linux this
    user must also be allowed to open its device node. */
bool allHavingDriver (std::uint16_t vid, std::uint16_t pid);

/** True when a device of vendor vid with any of pids is attached; false for an empty pids. */
bool anyDevicePresent (std::uint16_t vid, std::span<const std::uint16_t> pids);

/** True when any attached device has vendor vid. */
bool anyDeviceWithVid (std::uint16_t vid);

/** Makes the attached devices usable. On macOS nothing needs installing: true at once. On Linux nothing can be
    installed by the updater (the udev rule needs the owner, as root): true when this user may open every
    attached device's node within a short grace for udev to apply the rule, false otherwise, with the nodes
    refused in the log. */
bool installDriverForAll (std::uint16_t vid, std::span<const std::uint16_t> pids);

/** The Bluetooth-audio product id of the first attached device of vendor vid that has one. */
std::optional<std::uint16_t> findBtAudioPid (std::uint16_t vid);

/** The first Lumet audio id (in catalogue order) that an attached device has. */
std::optional<ProductConfig::UsbId> findLumetAudioId();

/** Whether the serial port at portPath sits directly below the hub hubId, that is, belongs to the device whose
    functions hang off that hub. */
bool isOnSameHub (const std::string& portPath, const std::string& hubId);

/** The identifier of the hub directly above the serial port at portPath, in the form of DeviceRecord::hubId: the
    device the port belongs to. Nothing where hub identities are not available (or the port is not USB). */
std::optional<std::string> getPortHubId (const std::string& portPath);

/** The USB path ("1-2.1.1", the form the DFU tool lists and takes with -p) of the first attached device of
    vendor vid with one of pids directly below the hub hubId; nothing when there is none, and always nothing
    where hub identities are not available. */
std::optional<std::string> findDevicePathOnHub (std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId);

/** One USB device as the platform's registry lists it. The listing is the devices in the registry's order; a
    node of the macOS registry tree that is no device (the root, a controller) is listed too, without ids. */
struct DeviceRecord
{
    /** What the registry calls it: the node name on macOS ("Korvan 50@01212000"), the product name on Linux. */
    std::string name;
    /** Its ids; nothing where the registry lists none (or one beyond 16 bits). */
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    /** Tiers below the top of the tree, and the index in the listing of the node it hangs off (nothing for a top
        node, or where the node it hangs off is not listed). */
    int depth = 0;
    std::optional<std::size_t> parent;
    /** The USB path ("1-2.1.1", the form the DFU tool lists and takes with -p); empty where there is none. */
    std::string path;
    /** The identifier of the hub directly above it (a USB path, "1-2.1", or a root hub's "usb1"); empty where hub
        identities are not available. */
    std::string hubId;
    /** The device node to check this user's rights on (/dev/bus/usb/BBB/DDD); empty where none is needed. */
    std::string nodePath;

    bool has (std::uint16_t vendor, std::uint16_t product) const { return vid == vendor && pid == product; }
    /** Whether it has vendor id vendor and any of products. */
    bool hasAny (std::uint16_t vendor, std::span<const std::uint16_t> products) const
    {
        return vid == vendor && pid && std::find (products.begin(), products.end(), *pid) != products.end();
    }
};

/** Logs the hub device sits below, as the hub of what it is, where hub identities are available (Linux). */
void logHubOf (const DeviceRecord& device, std::string_view what);

/** The supported devices attached (listing::supportedDevices): more than one means the updater cannot tell which
    one the owner means to update. */
std::vector<DeviceRecord> supportedDevices();

/** The attached devices, from one listing: for a step that asks several questions of the bus at one moment
    (the listing rules below). */
std::vector<DeviceRecord> attachedDevices();

/** The listing rules, shared by every platform: each answers from one listing of the attached devices. */
namespace listing
{

using Devices = std::span<const DeviceRecord>;

/** True when a device has both ids; logged only when that device is the last one listed. */
bool allHavingDriver (Devices devices, std::uint16_t vid, std::uint16_t pid);
/** True when a device has vendor vid and any of pids; false for an empty pids. */
bool anyDevicePresent (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids);
bool anyDeviceWithVid (Devices devices, std::uint16_t vid);
/** The product id of the first device of vendor vid with a Bluetooth-audio product id. */
std::optional<std::uint16_t> findBtAudioPid (Devices devices, std::uint16_t vid);
/** The first Lumet audio id, in catalogue order, that a device has. */
std::optional<ProductConfig::UsbId> findLumetAudioId (Devices devices);

/** The first device of vendor vid with one of pids; nothing when there is none. */
const DeviceRecord* findDevice (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids);
/** The first device of vendor vid with a Bluetooth-audio product id; nothing when there is none. */
const DeviceRecord* findBtAudioDevice (Devices devices, std::uint16_t vid);
/** The USB path of the first device of vendor vid with one of pids directly below the hub hubId. */
std::optional<std::string> findDevicePathOnHub (Devices devices, std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId);

/** The supported devices attached, one record per device: a device's functions hang off a hub of its own, so the
    functions with ids of the product table (product::isOwnId) are grouped by the hub above them (its identifier, or
    where there is none, the listed node they hang off), and each group is given by its first function listed. The
    ESP32-S3's own function never makes a device: alone it may be another maker's board, and beside one of ours it
    is part of that device. */
std::vector<DeviceRecord> supportedDevices (Devices devices);

} // namespace listing

namespace detail
{
/** What the listing comes from, as the log lines name it ("macOS" for the registry tool, "Linux sysfs"). */
extern const char* const kListingSource;

/** How long installDriverForAll waits for the rights on a new device node, and how often it looks. */
inline constexpr std::chrono::milliseconds kRuleGrace{2000};
inline constexpr std::chrono::milliseconds kRulePoll{200};

/** The platform's listing of the attached USB devices (empty when it cannot be read). */
std::vector<DeviceRecord> listUsbDevices();
} // namespace detail

} // namespace usb
