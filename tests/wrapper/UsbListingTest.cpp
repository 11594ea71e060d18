#include <gtest/gtest.h>

#include <array>

#include "support/LogCapture.h"
#include "wrapper/UsbDriverWrapper.h"

using testing_support::ScopedLogCapture;

namespace
{

// Listings as the registry prints them after the filter: node lines, then the ids in
// alphabetical property order (product before vendor).
juce::String node (const char* name, int vid, int pid)
{
    return juce::String ("  | +-o ") + name + "@14100000  <class IOUSBHostDevice, id 0x1000>\n" +
           "  |   \"idProduct\" = " + juce::String (pid) + "\n" + "  |   \"idVendor\" = " + juce::String (vid) + "\n";
}

constexpr int kMaker = 0x2BD9;
constexpr int kHub = 0x05E3;
// What the log lines name as the listing's source: macOS keeps its own name, Linux says where it reads.
#if JUCE_MAC
const std::string kSource = "macOS";
#else
const std::string kSource = "Linux sysfs";
#endif

} // namespace

TEST (UsbListing, KeysAreDecimalAndRefuseLongerNumbers)
{
    EXPECT_EQ (usb::listing::makeIdKey ("idVendor", 11225), "\"idVendor\" = 11225");

    const auto key = usb::listing::makeIdKey ("idProduct", 1283);
    EXPECT_TRUE (usb::listing::carriesKey ("    \"idProduct\" = 1283", key));
    EXPECT_TRUE (usb::listing::carriesKey ("\"idProduct\" = 1283 ", key));
    EXPECT_FALSE (usb::listing::carriesKey ("    \"idProduct\" = 12830", key));
    EXPECT_FALSE (usb::listing::carriesKey ("    \"idProduct\" = 128", key));
    // A later occurrence still counts when the first is followed by a digit.
    EXPECT_TRUE (usb::listing::carriesKey ("\"idProduct\" = 12830 \"idProduct\" = 1283", key));
}

TEST (UsbListing, ParseIdValue)
{
    struct Case
    {
        const char* line;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"  |   \"idVendor\" = 11225", 11225},
        {"\"idVendor\" =   546 trailing", 546},
        {"\"idVendor\" = x12", 0},
        {"\"idVendor\" = ", 0},
        {"\"idProduct\" = 5", std::nullopt},
        {"idVendor = 5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ (usb::listing::parseIdValue (c.line, "idVendor"), c.expected) << c.line;
}

TEST (UsbListing, NodeQueriesMatchIdsOfOneNodeOnly)
{
    const ScopedLogCapture capture;
    const auto listing = node ("Hub", kHub, 0x0610) + node ("Korvan", kMaker, 0x0504) + node ("Mouse", 0x046D, 0xC52B);

    EXPECT_TRUE (usb::listing::allHavingDriver (listing, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::allHavingDriver (listing, kMaker, 0x0610));
    const std::array<std::uint16_t, 2> dfuPids{0x0502, 0x0504};
    EXPECT_TRUE (usb::listing::anyDevicePresent (listing, kMaker, dfuPids));
    const std::array<std::uint16_t, 1> hubPid{0x0610};
    EXPECT_FALSE (usb::listing::anyDevicePresent (listing, kMaker, hubPid));
    EXPECT_FALSE (usb::listing::anyDevicePresent (listing, kMaker, {}));
    // The match completed before the end of the listing: no log line.
    EXPECT_TRUE (capture.messages (orn::log::Info).empty());

    // Vendor of one node, product of the next: no device.
    const auto split = juce::String ("+-o A\n  \"idVendor\" = 11225\n+-o B\n  \"idProduct\" = 1284\n");
    EXPECT_FALSE (usb::listing::allHavingDriver (split, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::anyDevicePresent (split, kMaker, dfuPids));
    EXPECT_FALSE (usb::listing::findBtAudioPid (split + "+-o C\n  \"idProduct\" = 1283\n", kMaker));
    EXPECT_TRUE (usb::listing::anyDeviceWithVid (split, kMaker));
}

TEST (UsbListing, LastNodeMatchIsLogged)
{
    const ScopedLogCapture capture;
    const auto listing = node ("Hub", kHub, 0x0610) + node ("Korvan", kMaker, 0x0504);
    EXPECT_TRUE (usb::listing::allHavingDriver (listing, kMaker, 0x0504));
    EXPECT_EQ (capture.messages (orn::log::Info),
               std::vector<std::string>{kSource + ": USB device VID=0x2BD9 PID=0x0504 present"});
}

TEST (UsbListing, LinesBeforeTheFirstNodeFormANode)
{
    const auto listing = juce::String ("  \"idProduct\" = 1284\n  \"idVendor\" = 11225\n") + node ("Hub", kHub, 0x0610);
    EXPECT_TRUE (usb::listing::allHavingDriver (listing, kMaker, 0x0504));
}

TEST (UsbListing, BtAudioPidOfTheFirstNodeWins)
{
    const ScopedLogCapture capture;
    EXPECT_EQ (usb::listing::findBtAudioPid (node ("A", kMaker, 1281) + node ("B", kMaker, 1283), kMaker), 0x0501);
    EXPECT_EQ (usb::listing::findBtAudioPid (node ("A", kMaker, 1283) + node ("B", kMaker, 1281), kMaker), 0x0503);
    EXPECT_EQ (capture.messages (orn::log::Info),
               (std::vector<std::string>{kSource + ": BT Audio device PID=0x0501 found",
                                         kSource + ": BT Audio device PID=0x0503 found"}));

    EXPECT_FALSE (usb::listing::findBtAudioPid (node ("A", kMaker, 12830) + node ("B", kMaker, 5013), kMaker));
    EXPECT_FALSE (usb::listing::findBtAudioPid (node ("A", 0x1234, 1283), kMaker));
}

TEST (UsbListing, LumetCandidatesInCatalogueOrder)
{
    const ScopedLogCapture capture;
    const auto chip = node ("Chip", 0x0D8C, 0x0033);
    const auto corvo = node ("Corvo", kMaker, 0x0251);
    for (const auto& listing : {chip + corvo, corvo + chip})
        EXPECT_EQ (usb::listing::findLumetAudioId (listing), (ProductConfig::UsbId{0x2BD9, 0x0251}));
    EXPECT_EQ (capture.first (orn::log::Info), kSource + ": Lumet USB Audio device found (2BD9:0251)");

    EXPECT_EQ (usb::listing::findLumetAudioId (chip), (ProductConfig::UsbId{0x0D8C, 0x0033}));
    // Ids split over two nodes are not a device.
    EXPECT_FALSE (usb::listing::findLumetAudioId ("+-o A\n \"idVendor\" = 3468\n+-o B\n \"idProduct\" = 51\n"));
}

TEST (UsbListing, EmptyListingHasNothing)
{
    const ScopedLogCapture capture;
    const std::array<std::uint16_t, 1> pids{0x0504};
    EXPECT_FALSE (usb::listing::anyDeviceWithVid ({}, kMaker));
    EXPECT_FALSE (usb::listing::findBtAudioPid ({}, kMaker));
    EXPECT_FALSE (usb::listing::allHavingDriver ({}, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::anyDevicePresent ({}, kMaker, pids));
    EXPECT_FALSE (usb::listing::findLumetAudioId ({}));
    EXPECT_TRUE (capture.messages (orn::log::Info).empty());
}
