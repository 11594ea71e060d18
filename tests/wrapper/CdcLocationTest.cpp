/*
 * Checks how a serial port is tied to its place on the USB tree. Text from the registry tool is
 * reduced to a key that ignores the low 16 bits, the shell query that finds this text is run
 * against a scripted tool, and on Linux the kernel's device names are turned into numbers of the
 * same layout. The query test keeps one temporary folder, where the scripted tool and its listing
 * are rewritten at each call.
 */
#include <gtest/gtest.h>

#include "wrapper/CdcWrapper.h"
#if defined(__linux__)
#include "wrapper/UsbDriverWrapper_linux.h"
#endif

TEST (CdcLocation, HubKeyKeepsBits16To31)
{
    struct Case
    {
        const char* text;
        std::uint32_t key;
    };
    // The text is read as hexadecimal or decimal and then cut to its upper half: 0x1412ffff loses
    // ffff, and 338759680, which is 0x14311000, loses 1000. Of more than eight digits the last
    // eight count, so 0xAB14120000 gives 0x14120000.
    const Case cases[] = {
        {"0x14120000", 0x14120000},
        {"0x1412ffff", 0x14120000},
        {" 0x01211000\n", 0x01210000},
        {"338755584", 0x14310000}, // decimal, as the registry prints integers (0x14310000)
        {"338759680", 0x14310000}, // 0x14311000: same hub
        {"0xAB14120000", 0x14120000},
        {"", 0},
        {"none", 0}, // only the digit 'e': 0xE
    };
    for (const auto& c : cases)
        EXPECT_EQ (cdc::detail::hubKey (c.text), c.key) << c.text;

    EXPECT_EQ (cdc::detail::hubKey ("0x14121000"), cdc::detail::hubKey ("0x1412F000"));
    EXPECT_NE (cdc::detail::hubKey ("0x14121000"), cdc::detail::hubKey ("0x14131000"));
}

namespace
{

// Runs the location query with a stand-in registry tool that prints text.
juce::String runLocationQuery (const juce::String& listing, const std::string& path, const juce::File& folder)
{
    const auto tool = folder.getChildFile ("ioreg");
    const auto listingFile = folder.getChildFile ("listing.txt");
    listingFile.replaceWithText (listing, false, false, "\n");
    // The explicit "\n" is needed: JUCE would otherwise write CR LF, and a script whose first line
    // ends in CR names an interpreter that does not exist.
    tool.replaceWithText ("#!/bin/sh\ncat '" + listingFile.getFullPathName() + "'\n", false, false, "\n");
    tool.setExecutePermission (true);

    auto command = cdc::detail::locationQueryCommand (path);
    // Element 2 is the shell text of the command. With the folder in front of PATH the scripted
    // ioreg is found first, while the old PATH stays behind it for other programs, such as the
    // script's cat.
    command.set (2, "PATH='" + folder.getFullPathName() + "':\"$PATH\"; " + command[2]);
    juce::ChildProcess child;
    // This text differs from an empty answer, so a failed start cannot pass for a port without a
    // location.
    if (! child.start (command))
        return "<failed to start>";
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (5000);
    return output.trim();
}

} // namespace

TEST (CdcLocation, RegistryQueryFindsTheLocationAboveThePort)
{
    const juce::TemporaryFile temp;
    const auto folder = temp.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const juce::String listing = "+-o IOUSBHostDevice  <class IOUSBHostDevice>\n"
                                 "    \"locationID\" = 336592896\n"
                                 "  +-o AppleUSBACMData\n"
                                 "      \"IOCalloutDevice\" = \"/dev/cu.usbmodem1101\"\n"
                                 "+-o IOUSBHostDevice  <class IOUSBHostDevice>\n"
                                 "    \"locationID\" = 336658432\n"
                                 "  +-o AppleUSBACMData\n"
                                 "      \"IOCalloutDevice\" = \"/dev/cu.usbmodem1201\"\n";
    EXPECT_EQ (runLocationQuery (listing, "/dev/cu.usbmodem1101", folder), "336592896");
    EXPECT_EQ (runLocationQuery (listing, "/dev/cu.usbmodem1201", folder), "336592896")
        << "the first location line of the 40 lines before the port wins";
    EXPECT_EQ (runLocationQuery (listing, "/dev/cu.usbmodem9", folder), "");
    EXPECT_EQ (runLocationQuery (listing, "/dev/cu.usbmodem11", folder), "") << "the path is compared whole";

    // Characters that a shell or awk would interpret stay text.
    const auto marker = folder.getChildFile ("touched");
    for (const std::string& path :
         std::vector<std::string>{"/dev/x\"; touch '" + marker.getFullPathName().toStdString() + "'; \"",
                                  "/dev/$(touch " + marker.getFullPathName().toStdString() + ")",
                                  std::string ("/dev/a\\nb"), std::string ("/dev/.*")})
    {
        EXPECT_EQ (runLocationQuery (listing, path, folder), "") << path;
        EXPECT_FALSE (marker.exists()) << path;
    }
    // A listed port with such characters must be found literally, and its location comes back as
    // printed, 0x99, without conversion.
    const auto odd = juce::String ("+-o D\n  \"locationID\" = 0x99\n  \"IOCalloutDevice\" = \"/dev/a\\nb$(x)\"\n");
    EXPECT_EQ (runLocationQuery (odd, "/dev/a\\nb$(x)", folder), "0x99");
    folder.deleteRecursively();
}

#if defined(__linux__)
TEST (CdcLocation, SysfsNamesGiveRegistryLocations)
{
    using usb::sysfs::locationIdOf;
    // The bus fills the top byte, then each port takes one hexadecimal digit from the left: 1-2.3
    // gives 01, 2, 3 and zeros. The second argument, where given, replaces the bus of the name: 20
    // is 0x14, so 3-1 gives 0x14100000.
    EXPECT_EQ (locationIdOf ("1-2.3", std::nullopt), 0x01230000u);
    EXPECT_EQ (locationIdOf ("1-2.1.1", 1), 0x01211000u);
    EXPECT_EQ (locationIdOf ("3-1", 20), 0x14100000u);
    EXPECT_EQ (locationIdOf ("1-1.2.3.4.5.6", std::nullopt), 0x01123456u);
    EXPECT_FALSE (locationIdOf ("1-1.2.3.4.5.6.7", std::nullopt)) << "more tiers than digits";
    EXPECT_FALSE (locationIdOf ("1-16", std::nullopt)) << "a port beyond one hexadecimal digit";
    EXPECT_FALSE (locationIdOf ("usb1", std::nullopt));
    EXPECT_FALSE (locationIdOf ("1-2:1.0", std::nullopt));
    EXPECT_FALSE (locationIdOf ("1-2..3", std::nullopt));
    EXPECT_FALSE (locationIdOf ("1-2", 256));

    EXPECT_TRUE (usb::sysfs::isUsbDeviceName ("12-3.4"));
    EXPECT_FALSE (usb::sysfs::isUsbDeviceName ("1-0"));
    EXPECT_FALSE (usb::sysfs::isUsbDeviceName ("../1-2"));
}
#endif
