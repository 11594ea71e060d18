/*
 * Feeds hand-built lists of USB device records to the queries in usb::listing and compares their
 * answers, so the matching rules are checked without hardware. The queries take the listing as an
 * argument, and the device helper builds the records they see. Where a test holds a
 * ScopedLogCapture, the INFO lines are part of the expected result, and the capture has to exist
 * before the first query. The later tests add hubs and paths: first to find one device below a
 * given hub, then to reduce the functions of a device to a single record.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/LogCapture.h"
#include "wrapper/UsbDriverWrapper.h"

using testing_support::ScopedLogCapture;
using usb::DeviceRecord;

namespace
{

// Listings as the platforms give them: one record per device, in the registry's order.
DeviceRecord device (const char* name, std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid,
                     std::string hubId = {}, std::string path = {})
{
    // An id given as nullopt makes a node that lacks it. Hub and path default to empty, which the
    // hub rules read as not known. The parent index is not set here; the one test that groups by
    // it fills it in afterwards.
    DeviceRecord record;
    record.name = name;
    record.vid = vid;
    record.pid = pid;
    record.hubId = std::move (hubId);
    record.path = std::move (path);
    return record;
}

// Korvan records and the Lumet ones other than the Vanta's audio chip carry this vendor id, so
// telling those models apart rests on the product id alone.
constexpr std::uint16_t kMaker = 0x2BD9;
constexpr std::uint16_t kHub = 0x05E3;
// What the log lines name as the listing's source: macOS keeps its own name, Linux says where it reads.
#if JUCE_MAC
const std::string kSource = "macOS";
#else
const std::string kSource = "Linux sysfs";
#endif

} // namespace

// Vendor and product have to match on the same record. 0x0610 is listed, but under kHub, so asking
// for it under kMaker fails although both numbers occur in the listing.
TEST (UsbListing, NodeQueriesMatchIdsOfOneDeviceOnly)
{
    const ScopedLogCapture capture;
    // The Mouse stands behind the Korvan on purpose: a match on the last record is logged, and the
    // check for an empty log below needs one that comes earlier.
    const std::vector listing{device ("Hub", kHub, 0x0610), device ("Korvan", kMaker, 0x0504),
                              device ("Mouse", 0x046D, 0xC52B)};

    EXPECT_TRUE (usb::listing::allHavingDriver (listing, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::allHavingDriver (listing, kMaker, 0x0610));
    const std::array<std::uint16_t, 2> dfuPids{0x0502, 0x0504};
    EXPECT_TRUE (usb::listing::anyDevicePresent (listing, kMaker, dfuPids));
    const std::array<std::uint16_t, 1> hubPid{0x0610};
    EXPECT_FALSE (usb::listing::anyDevicePresent (listing, kMaker, hubPid));
    // An empty set of product ids matches nothing, even with a device of the vendor present; it
    // does not mean "whichever product".
    EXPECT_FALSE (usb::listing::anyDevicePresent (listing, kMaker, {}));
    // The match completed before the end of the listing: no log line.
    EXPECT_TRUE (capture.messages (orn::log::Info).empty());

    // Vendor of one node, product of the next (a registry node may lack either): no device.
    const std::vector split{device ("A", kMaker, std::nullopt), device ("B", std::nullopt, 0x0504)};
    EXPECT_FALSE (usb::listing::allHavingDriver (split, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::anyDevicePresent (split, kMaker, dfuPids));
    // Adds a Bluetooth-audio product id on a node without a vendor. Record A still supplies the
    // vendor, so a search that collected ids across nodes would wrongly report a device.
    auto withBtPid = split;
    withBtPid.push_back (device ("C", std::nullopt, 0x0503));
    EXPECT_FALSE (usb::listing::findBtAudioPid (withBtPid, kMaker));
    EXPECT_FALSE (usb::listing::findBtAudioDevice (withBtPid, kMaker));
    // Asking for the vendor alone is satisfied by record A, whose missing product id does not
    // matter here.
    EXPECT_TRUE (usb::listing::anyDeviceWithVid (split, kMaker));
}

// The counterpart of the silent match above: the same Korvan now ends the listing, and the query
// writes exactly one INFO line, with both ids as four upper-case hex digits.
TEST (UsbListing, LastNodeMatchIsLogged)
{
    const ScopedLogCapture capture;
    const std::vector listing{device ("Hub", kHub, 0x0610), device ("Korvan", kMaker, 0x0504)};
    EXPECT_TRUE (usb::listing::allHavingDriver (listing, kMaker, 0x0504));
    EXPECT_EQ (capture.messages (orn::log::Info),
               std::vector<std::string>{kSource + ": USB device VID=0x2BD9 PID=0x0504 present"});
}

// Listing order decides, not the size of the id: 0x0501 before 0x0503 gives 0x0501, and the
// swapped listing gives 0x0503.
TEST (UsbListing, BtAudioPidOfTheFirstDeviceWins)
{
    const ScopedLogCapture capture;
    EXPECT_EQ (
        usb::listing::findBtAudioPid (std::vector{device ("A", kMaker, 0x0501), device ("B", kMaker, 0x0503)}, kMaker),
        0x0501);
    EXPECT_EQ (
        usb::listing::findBtAudioPid (std::vector{device ("A", kMaker, 0x0503), device ("B", kMaker, 0x0501)}, kMaker),
        0x0503);
    // One line for each successful search, in the order of the calls. The comparison comes before
    // the searches that fail, so it covers the two hits alone.
    EXPECT_EQ (capture.messages (orn::log::Info),
               (std::vector<std::string>{kSource + ": BT Audio device PID=0x0501 found",
                                         kSource + ": BT Audio device PID=0x0503 found"}));

    // 12830 and 5013 (decimal) are no Bluetooth-audio ids, nor is the right id under another vendor.
    EXPECT_FALSE (
        usb::listing::findBtAudioPid (std::vector{device ("A", kMaker, 12830), device ("B", kMaker, 5013)}, kMaker));
    EXPECT_FALSE (usb::listing::findBtAudioPid (std::vector{device ("A", 0x1234, 0x0503)}, kMaker));
}

// Here the order of the listing must not matter, unlike for Bluetooth audio: with chip and Corvo
// both present, the Corvo's id is the answer whichever is listed first.
TEST (UsbListing, LumetCandidatesInCatalogueOrder)
{
    const ScopedLogCapture capture;
    const auto chip = device ("Chip", 0x0D8C, 0x0033);
    const auto corvo = device ("Corvo", kMaker, 0x0251);
    for (const auto& listing : {std::vector{chip, corvo}, std::vector{corvo, chip}})
        EXPECT_EQ (usb::listing::findLumetAudioId (listing), (ProductConfig::UsbId{0x2BD9, 0x0251}));
    EXPECT_EQ (capture.first (orn::log::Info), kSource + ": Lumet USB Audio device found (2BD9:0251)");

    // With the Corvo gone, the chip's id is returned, so a candidate further down the catalogue is
    // still found when those before it are absent.
    EXPECT_EQ (usb::listing::findLumetAudioId (std::vector{chip}), (ProductConfig::UsbId{0x0D8C, 0x0033}));
    // Ids split over two nodes are not a device.
    EXPECT_FALSE (usb::listing::findLumetAudioId (
        std::vector{device ("A", 0x0D8C, std::nullopt), device ("B", std::nullopt, 0x0033)}));
}

TEST (UsbListing, HubRulesPickTheIdentifyingDeviceAndItsSibling)
{
    // The last two arguments are the hub and the device's own path: this chip has path "1-2.1.2"
    // and sits below hub "1-2.1".
    const auto chipOnA = device ("Chip", 0x0D8C, 0x0033, "1-2.1", "1-2.1.2");
    const auto corvoOnB = device ("Corvo", kMaker, 0x0251, "1-2.2", "1-2.2.2");
    const auto btOnC = device ("BT", kMaker, 0x0501, "1-3", "1-3.1");
    const std::vector listing{chipOnA, btOnC, corvoOnB};

    const auto* bt = usb::listing::findBtAudioDevice (listing, kMaker);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer and the test has to
    // end here if it is null.
    ASSERT_NE (bt, nullptr);
    EXPECT_EQ (bt->path, "1-3.1");

    // One lookup: the hub to search below, the product ids accepted, and the path expected, with
    // nullopt for no match.
    struct Case
    {
        const char* hub;
        std::vector<std::uint16_t> pids;
        std::optional<std::string> path;
    };
    // All four records share product 0x0504, so only vendor and hub can tell them apart. The last
    // two are decoys: one has a foreign vendor, the other an empty hub.
    const std::vector dfu{
        device ("DFU", kMaker, 0x0504, "1-2.1", "1-2.1.1"), device ("DFU", kMaker, 0x0504, "1-3", "1-3.2"),
        device ("Other vendor", 0x1234, 0x0504, "1-4", "1-4.1"), device ("Hub unknown", kMaker, 0x0504, "", "1-5.1")};
    // For "1-3" with 0x0504 the first record is passed over because its hub is "1-2.1", and the
    // second gives "1-3.2". In the second case one id of the two is enough.
    const Case cases[] = {
        {"1-3", {0x0504}, "1-3.2"},      {"1-2.1", {0x0502, 0x0504}, "1-2.1.1"},
        {"1-2", {0x0504}, std::nullopt}, // the hub above the device's hub
        {"1-3", {0x0502}, std::nullopt}, // another product id
        {"1-3", {}, std::nullopt},       //
        {"1-4", {0x0504}, std::nullopt}, // another vendor
        {"", {0x0504}, std::nullopt},    // a device whose hub is not known sits below no hub
    };
    for (const auto& c : cases)
        EXPECT_EQ (usb::listing::findDevicePathOnHub (dfu, kMaker, c.pids, c.hub), c.path) << c.hub;
}

// An empty listing is a normal input: each query answers false or no value, and none writes an
// INFO line.
TEST (UsbListing, EmptyListingHasNothing)
{
    const ScopedLogCapture capture;
    const std::array<std::uint16_t, 1> pids{0x0504};
    EXPECT_FALSE (usb::listing::anyDeviceWithVid ({}, kMaker));
    EXPECT_FALSE (usb::listing::findBtAudioPid ({}, kMaker));
    EXPECT_FALSE (usb::listing::allHavingDriver ({}, kMaker, 0x0504));
    EXPECT_FALSE (usb::listing::anyDevicePresent ({}, kMaker, pids));
    EXPECT_FALSE (usb::listing::findLumetAudioId ({}));
    EXPECT_EQ (usb::listing::findDevicePathOnHub ({}, kMaker, pids, "1-2"), std::nullopt);
    EXPECT_TRUE (capture.messages (orn::log::Info).empty());
}

TEST (UsbListing, SupportedDevicesAreCountedOncePerHubAndNeverByAnotherMakersFunction)
{
    // A device's functions hang off a hub of its own: a Korvan in normal mode shows its command port, its
    // Bluetooth-audio function and the ESP32-S3 there; in update mode its DFU-mode device and the ESP32-S3.
    const auto on = [] (const char* name, std::uint16_t vid, std::uint16_t pid, const char* hub, const char* path)
    { return device (name, vid, pid, hub, path); };
    // Three functions of one Korvan on one hub. Only the command port gets a real path; the others
    // carry "-", so choosing the wrong record as the device's representative shows up in the
    // compared paths.
    const auto korvanAt = [&] (const char* hub, const char* first)
    {
        return std::vector{on ("Korvan 50", kMaker, 0x0507, hub, first), on ("Korvan BT", kMaker, 0x0503, hub, "-"),
                           on ("ESP32-S3", 0x303A, 0x1001, hub, "-")};
    };
    const auto join = [] (std::initializer_list<std::vector<DeviceRecord>> parts)
    {
        std::vector<DeviceRecord> all;
        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    };
    struct Case
    {
        const char* what;
        std::vector<DeviceRecord> listing;
        std::vector<std::string> devices; // the paths of the records that stand for the devices found
    };
    // The ESP32-S3 records never add a device: beside a Korvan or Vanta they share its hub, and
    // alone they give an empty result. The Vanta's chip does count although its vendor is not
    // kMaker.
    const std::vector<Case> cases{
        {"one Korvan in normal mode",
         join ({{on ("Hub", kHub, 0x0610, "usb1", "1-2")}, korvanAt ("1-2", "1-2.1")}),
         {"1-2.1"}},
        {"two Korvans, each below its hub",
         join ({korvanAt ("1-2", "1-2.1"), korvanAt ("1-3", "1-3.1")}),
         {"1-2.1", "1-3.1"}},
        {"a Korvan and a Korvan in update mode",
         join ({korvanAt ("1-2", "1-2.1"),
                {on ("DFU Mode", kMaker, 0x0504, "1-3", "1-3.1"), on ("ESP32-S3", 0x303A, 0x1001, "1-3", "1-3.3")}}),
         {"1-2.1", "1-3.1"}},
        {"a Korvan and a Lumet Vanta, whose audio chip is another maker's",
         join ({korvanAt ("1-2", "1-2.1"),
                {on ("Vanta audio", 0x0D8C, 0x0033, "1-3", "1-3.2"), on ("ESP32-S3", 0x303A, 0x1001, "1-3", "1-3.3")}}),
         {"1-2.1", "1-3.2"}},
        {"a Lumet Bryn in update mode and a Lumet Corvo",
         {on ("DFU Mode", kMaker, 0x0232, "1-2", "1-2.1"), on ("Corvo audio", kMaker, 0x0251, "1-3", "1-3.2")},
         {"1-2.1", "1-3.2"}},
        {"a Korvan's high-speed command port and another's Bluetooth audio",
         {on ("Korvan HS", kMaker, 0x0901, "1-2", "1-2.1"), on ("Korvan BT", kMaker, 0x0503, "1-3", "1-3.2")},
         {"1-2.1", "1-3.2"}},
        {"a Korvan and another maker's ESP32 board",
         join ({korvanAt ("1-2", "1-2.1"), {on ("ESP32 board", 0x303A, 0x1001, "usb1", "1-4")}}),
         {"1-2.1"}},
        {"another maker's ESP32 board alone", {on ("ESP32 board", 0x303A, 0x1001, "usb1", "1-4")}, {}},
        {"another maker's DFU device and a maker's id outside the table",
         {on ("Other DFU", 0x0483, 0xDF11, "usb1", "1-4"), on ("Other", kMaker, 0x0999, "1-5", "1-5.1")},
         {}},
    };
    for (const auto& c : cases)
    {
        // The paths are compared as a sequence, so the order of the devices found is checked along
        // with their number.
        std::vector<std::string> paths;
        for (const auto& found : usb::listing::supportedDevices (c.listing))
            paths.push_back (found.path);
        EXPECT_EQ (paths, c.devices) << c.what;
    }

    // Without hub identities (macOS), the node each function hangs off groups them; a node above nothing listed
    // stands for itself.
    auto korvans = join ({{device ("Hub A", kHub, 0x0610), device ("Hub B", kHub, 0x0610)},
                          korvanAt ("", "a"),
                          korvanAt ("", "b"),
                          {device ("Loose", kMaker, 0x0232, "", "c")}});
    // Records 0 and 1 are the hubs. Records 2 to 4 are the first Korvan and get parent 0, 5 to 7
    // are the second and get parent 1; record 8, "Loose", keeps its default.
    for (std::size_t i = 2; i < 8; ++i)
        korvans[i].parent = i < 5 ? 0 : 1;
    std::vector<std::string> paths;
    for (const auto& found : usb::listing::supportedDevices (korvans))
        paths.push_back (found.path);
    // Every record here has an empty hub id, so grouping by that alone would merge them. Three
    // paths prove that the parent index separates the two Korvans and leaves the loose device on
    // its own.
    EXPECT_EQ (paths, (std::vector<std::string>{"a", "b", "c"}));
}
