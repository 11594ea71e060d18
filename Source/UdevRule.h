#pragma once

// The udev rule that gives the device to the user at the computer's seat on Linux (TAG+="uaccess"), made
// from the product table, so that no model or mode the updater opens is missed.

#include <string>
#include <vector>

#include "ProductConfig.h"

namespace udev
{

inline constexpr const char* kRuleFileName = "70-korvan-firmware-updater.rules";

/** The ids the rule covers, without repeats, in this order: each row's command-port, Bluetooth-audio and
    DFU-mode ids under the maker's vendor id, the maker's own audio ids of the Lumet rows, the command port's
    high-speed id, then the ESP32-S3's 303a:1001. Another maker's audio chip is left to its own rules. */
std::vector<ProductConfig::UsbId> ruleIds();

/** The rules file: a comment, then one line per id matching the USB device and every device below it (its
    serial ports) by the device's ids, giving it to the seat's user and telling ModemManager to ignore it (a
    modem prober's AT commands on a serial port would hold the port, or reach the device, during an update). */
std::string makeRules();

} // namespace udev
