#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "Metainfo.h"
#include "UdevRule.h"

namespace
{

std::string ruleLine (const char* vid, const char* pid)
{
    return std::string ("SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"") + vid + "\", ATTRS{idProduct}==\"" + pid +
           "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
}

} // namespace

TEST (UdevRule, TheRulesFileCoversEveryIdTheUpdaterMeetsInEitherModeOnceAndNoOtherMakersChip)
{
    // Every line also keeps ModemManager away: its AT commands on a new serial port would hold the command port
    // or the module's port during an update.
    // Byte for byte: the comment, then Korvan command ports, Bluetooth audio and DFU mode; Lumet DFU mode and own
    // audio ids; the high-speed command port; the ESP32-S3. The Lumet Vanta's audio chip (0d8c:0033) belongs to
    // another maker.
    const std::string expected =
        "# Korvan Firmware Updater: the user at the computer's seat may open the Korvan and Lumet\n"
        "# devices in normal and update (DFU) mode, their serial ports and the ESP32-S3 module;\n"
        "# ModemManager leaves them alone (it would probe the serial ports with AT commands).\n"
        "# Made from the updater's product table; installed as "
        "/usr/lib/udev/rules.d/70-korvan-firmware-updater.rules.\n" +
        ruleLine ("2bd9", "0507") + ruleLine ("2bd9", "0506") + ruleLine ("2bd9", "0503") + ruleLine ("2bd9", "0501") +
        ruleLine ("2bd9", "0502") + ruleLine ("2bd9", "0504") + ruleLine ("2bd9", "0222") + ruleLine ("2bd9", "0232") +
        ruleLine ("2bd9", "0231") + ruleLine ("2bd9", "0252") + ruleLine ("2bd9", "0251") + ruleLine ("2bd9", "0901") +
        ruleLine ("303a", "1001");
    EXPECT_EQ (udev::makeRules(), expected);
}

TEST (UdevRule, EveryVendorInTheRulesIsTheMakersOrTheModules)
{
    // Read back from the rules as udev reads them, whatever the comment and the order: each id a rule matches.
    const auto rules = udev::makeRules();
    const std::regex match (R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})")re");
    std::set<std::string> ids;
    for (auto it = std::sregex_iterator (rules.begin(), rules.end(), match); it != std::sregex_iterator(); ++it)
    {
        const auto vendor = (*it)[1].str();
        EXPECT_TRUE (vendor == "2bd9" || vendor == "303a") << "another maker's vendor id " << vendor;
        ids.insert (vendor + ":" + (*it)[2].str());
    }
    // The Lumet rows' own audio functions are the maker's; the Lumet Vanta's audio chip is not, in any case.
    EXPECT_TRUE (ids.contains ("2bd9:0231"));
    EXPECT_TRUE (ids.contains ("2bd9:0251"));
    EXPECT_FALSE (ids.contains ("0d8c:0033"));
    EXPECT_EQ (rules.find ("0d8c"), std::string::npos);
    // The module only by its own id, never every device of its vendor.
    EXPECT_TRUE (ids.contains ("303a:1001"));
    EXPECT_EQ (rules.find ("ATTRS{idVendor}==\"303a\", TAG"), std::string::npos);
}

TEST (Metainfo, ProvidesEveryMakerIdOfTheTableInBothModesAndNeitherTheModuleNorAnotherMakersChip)
{
    // 303a:1001 (the ESP32-S3) and 0d8c:0033 (the Lumet Vanta's audio chip) are on many devices of other makers.
    std::string expected = "  <provides>\n";
    for (const char* id :
         {"0507", "0506", "0503", "0501", "0502", "0504", "0222", "0232", "0231", "0252", "0251", "0901"})
        expected += std::string ("    <modalias>usb:v2BD9p") + id + "d*</modalias>\n";
    expected += "  </provides>\n";
    EXPECT_EQ (appstream::makeProvides(), expected);
}

TEST (Metainfo, TheMarkerLineIsReplacedOnlyWhenItStandsAloneOnce)
{
    const std::string marker = appstream::kProvidesMarker;
    const auto filled = appstream::fillTemplate ("<component>\n  <name>N</name>\n  " + marker + "\n</component>\n");
    ASSERT_TRUE (filled.has_value());
    EXPECT_EQ (*filled, "<component>\n  <name>N</name>\n" + appstream::makeProvides() + "</component>\n");

    struct Case
    {
        const char* what;
        std::string text;
    };
    for (const auto& broken :
         {Case{"no marker", "<component>\n</component>\n"}, Case{"two markers", "  " + marker + "\n  " + marker + "\n"},
          Case{"text before it", "  <name>N</name>" + marker + "\n"},
          Case{"text after it", "  " + marker + "<name>N</name>\n"}})
        EXPECT_FALSE (appstream::fillTemplate (broken.text).has_value()) << broken.what;
}
