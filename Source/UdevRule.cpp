/*
 * Writes the udev rules text from the product table: ruleIds() gathers the distinct USB ids, and
 * makeRules() puts one rule line for each below a comment header. Ids added to a model row reach
 * the rules by themselves, except audio ids under another vendor id, which are left out.
 */
#include "UdevRule.h"

#include <algorithm>

#include <fmt/format.h>

namespace udev
{

std::vector<ProductConfig::UsbId> ruleIds()
{
    std::vector<ProductConfig::UsbId> ids;
    const auto add = [&ids] (ProductConfig::UsbId id)
    {
        // Drops repeats and keeps the order of first sight; each Korvan row, for one, offers the
        // same Bluetooth list.
        if (std::find (ids.begin(), ids.end(), id) == ids.end())
            ids.push_back (id);
    };
    for (const auto* row : product::getModels())
    {
        for (const auto pid : row->cdcPids)
            add ({product::kMakerVendorId, pid});
        if (row->isKorvanFamily())
            for (const auto pid : product::getBtAudioPids())
                add ({product::kMakerVendorId, pid});
        for (const auto pid : row->dfuPids)
            add ({product::kMakerVendorId, pid});
        for (const auto id : row->audioIds)
            if (id.vid == product::kMakerVendorId)
                add (id);
    }
    add ({product::kMakerVendorId, product::kHighSpeedCdcPid});
    add (product::kEspModuleId);
    return ids;
}

std::string makeRules()
{
    std::string text = "# Korvan Firmware Updater: the user at the computer's seat may open the Korvan and Lumet\n"
                       "# devices in normal and update (DFU) mode, their serial ports and the ESP32-S3 module;\n"
                       "# ModemManager leaves them alone (it would probe the serial ports with AT commands).\n"
                       "# Made from the updater's product table; installed as /usr/lib/udev/rules.d/" +
                       std::string (kRuleFileName) + ".\n";
    // Doubled braces print as single ones. udev compares the ids as text, hence lower case and
    // zero padding: 0x0901 becomes "0901" and 0x2BD9 becomes "2bd9".
    for (const auto& id : ruleIds())
        text += fmt::format ("SUBSYSTEMS==\"usb\", ATTRS{{idVendor}}==\"{:04x}\", ATTRS{{idProduct}}==\"{:04x}\", "
                             "TAG+=\"uaccess\", ENV{{ID_MM_DEVICE_IGNORE}}=\"1\"\n",
                             id.vid, id.pid);
    return text;
}

} // namespace udev
