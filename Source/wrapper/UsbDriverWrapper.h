#pragma once

// usb: which USB devices are attached, by vendor and product id, without opening them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <juce_core/juce_core.h>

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

/** An identifier of the hub below which the Bluetooth-audio function of vendor vid sits. */
std::optional<std::string> getBtAudioHubId (std::uint16_t vid);

/** An identifier of the hub below which the identified Lumet's audio function sits: the first attached device
    (in listing order) with the first of the active row's audio ids that is attached (all Lumet ids, in
    catalogue order, while no Lumet row is active). */
std::optional<std::string> getLumetAudioHubId();

/** An identifier of the hub below which the first attached device of vendor vid with one of pids sits (in listing
    order): for a device found in DFU mode, the hub its command port comes back on. Nothing where hub identities
    are not available. */
std::optional<std::string> getDeviceHubId (std::uint16_t vid, std::span<const std::uint16_t> pids);

/** Whether the serial port at portPath sits directly below the hub hubId, that is, belongs to the device whose
    functions hang off that hub. */
bool isOnSameHub (const std::string& portPath, const std::string& hubId);

/** The identifier of the hub directly above the serial port at portPath, in the form of getBtAudioHubId: the
    device the port belongs to. Nothing where hub identities are not available (or the port is not USB). */
std::optional<std::string> getPortHubId (const std::string& portPath);

/** The USB path ("1-2.1.1", the form the DFU tool lists and takes with -p) of the first attached device of
    vendor vid with one of pids directly below the hub hubId; nothing when there is none, and always nothing
    where hub identities are not available. */
std::optional<std::string> findDevicePathOnHub (std::uint16_t vid, std::span<const std::uint16_t> pids,
                                                const std::string& hubId);

/** The listing rules, shared by every platform. A listing is text in the system registry's form:
    a line containing "+-o" starts a device node, and the lines up to the next one are its
    properties, among them lines such as  "idVendor" = 11225  (decimal ids). */
namespace listing
{

/** The text "name" = value, e.g. "idVendor" = 11225. */
juce::String makeIdKey (const char* name, int value);

/** Whether the line contains key not followed by a further decimal digit. */
bool carriesKey (const juce::String& line, const juce::String& key);

/** The decimal id after "name" = on the line (0 when no digit follows), or nothing without it. */
std::optional<int> parseIdValue (const juce::String& line, const char* name);

bool allHavingDriver (const juce::String& text, std::uint16_t vid, std::uint16_t pid);
bool anyDevicePresent (const juce::String& text, std::uint16_t vid, std::span<const std::uint16_t> pids);
bool anyDeviceWithVid (const juce::String& text, std::uint16_t vid);
std::optional<std::uint16_t> findBtAudioPid (const juce::String& text, std::uint16_t vid);
std::optional<ProductConfig::UsbId> findLumetAudioId (const juce::String& text);

} // namespace listing

namespace detail
{
/** What the listing comes from, as the log lines name it ("macOS" for the registry tool, "Linux sysfs"). */
extern const char* const kListingSource;

/** How long installDriverForAll waits for the rights on a new device node, and how often it looks. */
inline constexpr std::chrono::milliseconds kRuleGrace{2000};
inline constexpr std::chrono::milliseconds kRulePoll{200};

/** The platform's listing of the attached USB devices (empty when it cannot be read). */
juce::String queryUsbListing();
} // namespace detail

} // namespace usb
