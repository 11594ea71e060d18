#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "UdevRule.h"

namespace
{

std::string ruleLine (const char* vid, const char* pid)
{
    return std::string ("SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"") + vid + "\", ATTRS{idProduct}==\"" + pid +
           "\", TAG+=\"uaccess\"";
}

} // namespace

TEST (UdevRule, EveryIdTheUpdaterMeetsInEitherModeOnceAndNoOtherMakersChip)
{
    // Korvan command ports, Bluetooth audio and DFU mode; Lumet DFU mode and own audio ids; the high-speed command
    // port; the ESP32-S3. The Lumet Vanta's audio chip (0d8c:0033) belongs to another maker.
    const std::vector<std::string> expected{
        ruleLine ("2bd9", "0507"), ruleLine ("2bd9", "0506"), ruleLine ("2bd9", "0503"), ruleLine ("2bd9", "0501"),
        ruleLine ("2bd9", "0502"), ruleLine ("2bd9", "0504"), ruleLine ("2bd9", "0222"), ruleLine ("2bd9", "0232"),
        ruleLine ("2bd9", "0231"), ruleLine ("2bd9", "0252"), ruleLine ("2bd9", "0251"), ruleLine ("2bd9", "0901"),
        ruleLine ("303a", "1001"),
    };
    std::vector<std::string> rules;
    for (const auto& line : juce::StringArray::fromLines (juce::String (udev::makeRules())))
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            rules.push_back (line.toStdString());
    EXPECT_EQ (rules, expected);
}
