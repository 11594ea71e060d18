// The macOS USB registry queries (UsbDriverWrapper_mac.cpp, CdcWrapper_mac.cpp) as they run on a Mac: "bash"
// runs the query pipeline, whose registry tool is a stand-in on PATH printing a recorded listing (listings/)
// and noting its arguments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Identification.h"
#include "MacRegistryFixture.h"
#include "support/LogCapture.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/UsbDriverWrapper.h"

using mac_testing::MacRegistry;
using testing_support::ScopedLogCapture;

namespace
{

// The registry prints ids in decimal, so these hexadecimal constants look different in the
// listings: 0x2BD9 is 11225 there and 0x303A is 12346.
constexpr std::uint16_t kMaker = 0x2BD9;
constexpr std::uint16_t kEspVendor = 0x303A;
// The DFU listing holds only the second of these, 0x0504 (1284), so a search that gave up after
// the first id would miss the device.
constexpr std::array<std::uint16_t, 2> kKorvanDfuPids{0x0502, 0x0504};

// Compares whole messages, so an expected text must match a logged line from its first to its last
// character.
bool contains (const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find (lines.begin(), lines.end(), wanted) != lines.end();
}

} // namespace

// Asks all five queries of each listing, so a row proves both what is found and what is passed
// over. In the DFU listing, for instance, the maker's device is present, yet the audio query must
// come back empty.
TEST_F (MacRegistry, UsbQueriesAnswerFromTheRecordedListings)
{
    struct Case
    {
        // The name also labels the failures of its row. An empty name unsets the variable that
        // selects the listing.
        const char* listing;
        std::optional<std::uint16_t> btAudioPid;
        std::optional<ProductConfig::UsbId> lumetAudioId;
        bool wirelessModule;
        bool korvanDfu;
    };
    const Case cases[] = {
        {"usb-korvan-normal.txt", 0x0503, std::nullopt, true, false},
        {"usb-korvan-dfu.txt", std::nullopt, std::nullopt, true, true},
        {"usb-lumet.txt", std::nullopt, ProductConfig::UsbId{0x0D8C, 0x0033}, true, false},
        // A Korvan 100 (0x0501) listed before a Korvan 50 (0x0503): the first node wins.
        {"usb-two-devices.txt", 0x0501, std::nullopt, true, false},
        {"", std::nullopt, std::nullopt, false, false}, // the tool prints nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listing);
        // Sets an environment variable that the tool inherits when it starts, so it has to come
        // before the queries.
        useUsbListing (c.listing);
        EXPECT_EQ (usb::findBtAudioPid (kMaker), c.btAudioPid);
        EXPECT_EQ (usb::findLumetAudioId(), c.lumetAudioId);
        EXPECT_EQ (usb::anyDeviceWithVid (kEspVendor), c.wirelessModule);
        EXPECT_EQ (usb::anyDevicePresent (kMaker, kKorvanDfuPids), c.korvanDfu);
        // Shares the korvanDfu column with the check above, because 0x0504 is the DFU id these
        // listings contain. An absent device gives false, not a vacuous true.
        EXPECT_EQ (usb::allHavingDriver (kMaker, 0x0504), c.korvanDfu);
    }
}

TEST_F (MacRegistry, UsbQueriesRunThePipelineAndLogWhatTheyFound)
{
    // Has to exist before the first query, as the expectations below read the messages logged
    // during the queries.
    const ScopedLogCapture capture;
    useUsbListing ("usb-korvan-normal.txt");
    ASSERT_EQ (usb::findBtAudioPid (kMaker), 0x0503);
    useUsbListing ("usb-lumet.txt");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    ASSERT_EQ (usb::findLumetAudioId(), (ProductConfig::UsbId{0x0D8C, 0x0033}));

    const auto info = capture.messages (orn::log::Info);
    EXPECT_TRUE (contains (info, "bash -c ioreg -p IOUSB -l -w0 | grep -E '[+]-o|\"idVendor\"|\"idProduct\"'"));
    EXPECT_TRUE (contains (info, "macOS: BT Audio device PID=0x0503 found"));
    EXPECT_TRUE (contains (info, "macOS: Lumet USB Audio device found (0D8C:0033)"));
    // One line per query: the second query runs the tool again and so sees the listing chosen in
    // between. The file belongs to this test, so no other run can add to it.
    EXPECT_EQ (ioregCalls(), (std::vector<std::string>{"-p IOUSB -l -w0", "-p IOUSB -l -w0"}));
}

TEST_F (MacRegistry, DriverCheckLogsOnlyAMatchThatEndsTheListing)
{
    const ScopedLogCapture capture;
    useUsbListing ("usb-korvan-dfu.txt");
    // The wireless module is the listing's last node, the DFU device is not.
    EXPECT_TRUE (usb::allHavingDriver (kEspVendor, 0x1001));
    EXPECT_TRUE (usb::allHavingDriver (kMaker, 0x0504));
    // The maker's vendor id is in the listing, but with product 0x0504, so a match needs both ids
    // on one device.
    EXPECT_FALSE (usb::allHavingDriver (kMaker, 0x0503));
    const auto info = capture.messages (orn::log::Info);
    // Three checks leave one line: the match at the end is logged, the earlier match returns true
    // without a line, and the miss logs none.
    EXPECT_EQ (std::count_if (info.begin(), info.end(),
                              [] (const std::string& line) { return line.starts_with ("macOS: USB device"); }),
               1);
    EXPECT_TRUE (contains (info, "macOS: USB device VID=0x303A PID=0x1001 present"));
}

TEST_F (MacRegistry, NothingToInstallAndNoHubIdentity)
{
    useUsbListing ("usb-korvan-normal.txt");
    // This product is not in the normal listing, and the install call still has to succeed.
    const std::array<std::uint16_t, 1> pids{0x0504};
    EXPECT_TRUE (usb::installDriverForAll (kMaker, pids));
    EXPECT_TRUE (usb::installDriverForAll (kMaker, {}));
    EXPECT_TRUE (usb::isOnSameHub ("/dev/cu.usbmodem212101", "anything"));
    // Has to stay ahead of identifyAttached(), which reads the listing and would add a call.
    EXPECT_TRUE (ioregCalls().empty()) << "none of these asks the registry";

    // The registry gives no hub identity: the device identified from its listing sits below none.
    const auto identified = identify::identifyAttached();
    ASSERT_TRUE (identified.has_value());
    EXPECT_EQ (identified->model, &product::getKorvan50Config());
    EXPECT_EQ (identified->hubId(), "");
}

TEST_F (MacRegistry, LocationQueryReadsEachPortsOwnDevice)
{
    const ScopedLogCapture capture;
    useSerialListing ("serial-two-devices.txt");
    struct Case
    {
        const char* path;
        // The location id as the decimal text the query returns, empty when no listed port has
        // exactly this path.
        const char* location;
    };
    // Two Korvans: command port (2101) and wireless module (2301) below one hub each.
    const Case cases[] = {
        {"/dev/cu.usbmodem212101", "18948096"}, // 0x01212000
        {"/dev/cu.usbmodem212301", "18952192"}, // 0x01213000
        {"/dev/cu.usbmodem312101", "19996672"}, // 0x01312000
        {"/dev/cu.usbmodem312301", "20000768"}, // 0x01313000
        {"/dev/cu.usbmodem2121", ""},           // a prefix of a listed path
        {"/dev/tty.usbmodem212101", ""},        // the dial-in name is not the callout device
    };
    for (const auto& c : cases)
        EXPECT_EQ (cdc::detail::queryLocationId (c.path), c.location) << c.path;

    // Reduces a port to the key of the hub it hangs on. 0x01212000 and 0x01213000 both sit below
    // 0x01210000 and must give one key, while 0x01313000 sits below 0x01310000 and must give
    // another.
    const auto key = [] (const char* path)
    { return cdc::detail::hubKey (cdc::detail::queryLocationId (path).toStdString()); };
    EXPECT_EQ (key ("/dev/cu.usbmodem212101"), key ("/dev/cu.usbmodem212301"));
    EXPECT_EQ (key ("/dev/cu.usbmodem312101"), key ("/dev/cu.usbmodem312301"));
    EXPECT_NE (key ("/dev/cu.usbmodem212101"), key ("/dev/cu.usbmodem312301"));

    const auto calls = ioregCalls();
    // Stops the test here if nothing was recorded, since front() on an empty vector is undefined.
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.front(), "-r -c IOSerialBSDClient -l -w0");
    const auto info = capture.messages (orn::log::Info);
    EXPECT_TRUE (std::any_of (info.begin(), info.end(),
                              [] (const std::string& line)
                              {
                                  // Only the two ends of the logged command are fixed, which
                                  // leaves the script between them free to change. After "bash -c"
                                  // and its script, the next argument becomes $0 and the one after
                                  // it $1, so korvan-location fills $0 and the path arrives as $1.
                                  return line.starts_with ("bash -c ioreg -r -c IOSerialBSDClient -l -w0 | ") &&
                                         line.ends_with (" korvan-location /dev/cu.usbmodem212101");
                              }))
        << "the path follows the script as an argument of its own";
}
