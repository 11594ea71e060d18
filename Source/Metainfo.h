#pragma once

// The AppStream metainfo's list of the devices the updater serves, made from the product table like the udev
// rule, so that a software centre can offer the updater when one of them is plugged in.

#include <optional>
#include <string>
#include <vector>

#include "ProductConfig.h"

namespace appstream
{

/** The line of the metainfo template that the device list replaces. */
inline constexpr const char* kProvidesMarker = "<!-- provides: the product table's USB ids, filled in by the build -->";

/** The ids a software centre matches: every id of the maker's vendor id that the udev rule covers (normal and
    update mode of every model), in the rule's order. The ESP32-S3's own id and another maker's audio chip are
    left out: they are on many other devices, which the updater does not serve. */
std::vector<ProductConfig::UsbId> modaliasIds();

/** The provides element, indented by two spaces as a child of component: one modalias per id, in upper-case
    hexadecimal ("usb:v2BD9p0507d*"), each on its own line, ending with a line feed. */
std::string makeProvides();

/** The template with its one marker line (kProvidesMarker, with any indentation) replaced by makeProvides();
    nothing when the template has no such line or more than one. */
std::optional<std::string> fillTemplate (const std::string& metainfoTemplate);

} // namespace appstream
