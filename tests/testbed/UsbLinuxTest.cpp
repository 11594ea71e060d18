/*
 * Checks the Linux USB lookups against a simulated bus on which each test builds its own tree. The
 * tests add hubs, devices and serial ports below the fixture's root and desk hubs, then ask the
 * wrappers for ids, hubs, port locations or whole listings and compare the answers with what was
 * just built. Devices stay attached until a test unplugs them, so later expectations depend on
 * what was added earlier. The last two tests also read running counters, to pin down how often the
 * bus is listed.
 */
#include <array>
#include <functional>
#include <vector>

#include "Identification.h"
#include "orn/serial/Serial.h"
#include "state/TaskSupport.h"
#include "testbed/TestbedFixture.h"
#include "wrapper/ListingCount.h"
#include "wrapper/UsbDriverWrapper.h"
#include "wrapper/UsbDriverWrapper_linux.h"

using testing_support::ScopedLogCapture;

namespace
{
using UsbLinuxTest = testing_support::TestbedTest;
} // namespace

TEST_F (UsbLinuxTest, QueriesSeeTheSimulatedBus)
{
    const std::array<std::uint16_t, 2> dfuPids{0x0502, 0x0504};
    EXPECT_FALSE (usb::anyDeviceWithVid (0x2BD9));
    EXPECT_FALSE (usb::findBtAudioPid (0x2BD9));
    EXPECT_TRUE (usb::anyDeviceWithVid (0x05E3)) << "the desk hub";

    auto device = plug (1, {.commandPid = 0x0507, .btAudioPid = 0x0501, .withEsp = true});
    {
        // The capture covers this one lookup. The whole list is compared, so a second Info line
        // from the lookup would fail the test as surely as a missing one.
        const ScopedLogCapture capture;
        EXPECT_EQ (usb::findBtAudioPid (0x2BD9), 0x0501);
        EXPECT_EQ (capture.messages (orn::log::Info),
                   std::vector<std::string>{"Linux sysfs: BT Audio device PID=0x0501 found"});
    }
    EXPECT_TRUE (usb::anyDeviceWithVid (0x303A));
    EXPECT_FALSE (usb::anyDevicePresent (0x2BD9, dfuPids));
    // An absent device does not pass as having its driver: 0x0504 is not on the bus yet, and the
    // answer has to be false.
    EXPECT_FALSE (usb::allHavingDriver (0x2BD9, 0x0504));
    EXPECT_TRUE (usb::allHavingDriver (0x2BD9, 0x0507));
    EXPECT_FALSE (usb::allHavingDriver (0x303A, 0x0507)) << "ids of two devices are not one device";

    // The DFU-mode device takes the place of the command port and audio function.
    device->unplug();
    // The unplug has freed port 1, so the new hub takes the place of the old one, with the module
    // on its port 3 and the DFU function on its port 1.
    const auto hub = bed.addHub (desk, 1);
    bed.addUsbDevice (hub, 3, 0x303A, 0x1001);
    bed.addUsbDevice (hub, 1, 0x2BD9, 0x0504, "Korvan DFU");
    EXPECT_TRUE (usb::anyDevicePresent (0x2BD9, dfuPids));
    EXPECT_TRUE (usb::allHavingDriver (0x2BD9, 0x0504));
    EXPECT_FALSE (usb::findBtAudioPid (0x2BD9));
}

TEST_F (UsbLinuxTest, LumetAudioIdsInCatalogueOrder)
{
    bed.addUsbDevice (desk, 1, 0x0D8C, 0x0033, "USB Audio");
    EXPECT_EQ (usb::findLumetAudioId(), (ProductConfig::UsbId{0x0D8C, 0x0033}));
    // The 0D8C:0033 device stays attached while this one arrives. The answer still changes to
    // 2BD9:0251, so neither the order of plugging in nor the lower port number decides.
    const auto hub = bed.addHub (desk, 2);
    bed.addUsbDevice (hub, 1, 0x2BD9, 0x0251, "CORVO");
    const ScopedLogCapture capture;
    EXPECT_EQ (usb::findLumetAudioId(), (ProductConfig::UsbId{0x2BD9, 0x0251}));
    EXPECT_EQ (capture.messages (orn::log::Info),
               std::vector<std::string>{"Linux sysfs: Lumet USB Audio device found (2BD9:0251)"});
    // The 0D8C:0033 device sits straight on the desk hub and would give 1-2. The answer 1-2.2
    // belongs to the other one, so identification has the same preference as the lookup above.
    const auto identified = identify::identifyAttached();
    ASSERT_TRUE (identified.has_value());
    EXPECT_EQ (identified->hubId(), "1-2.2") << "the hub above the function that identifies the model";
}

TEST_F (UsbLinuxTest, HubOperationsFollowTheTopology)
{
    auto first = plug (1, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = true});
    EXPECT_FALSE (identify::identifyAttached()) << "a command port alone identifies no device";

    // A second device on a hub of another port of the desk hub.
    auto second = plug (2);
    // Both devices are attached, but the first was plugged in without an audio function, so only
    // the second can supply the hub.
    const auto identified = identify::identifyAttached();
    ASSERT_TRUE (identified.has_value());
    const auto hub = std::optional<std::string> (identified->hubId());
    EXPECT_EQ (*hub, "1-2.2");
    EXPECT_TRUE (usb::isOnSameHub (second->commandPort(), *hub));
    EXPECT_TRUE (usb::isOnSameHub (second->espPort(), *hub));
    EXPECT_FALSE (usb::isOnSameHub (first->commandPort(), *hub));
    EXPECT_FALSE (usb::isOnSameHub (first->espPort(), *hub));
    EXPECT_FALSE (usb::isOnSameHub (first->commandPort(), "1-2")) << "the desk hub is not the device's own";
    // A hub id is the hub's sysfs path: bus 1, port 2 of the root hub, then port 1 of the desk hub
    // gives 1-2.1.
    EXPECT_EQ (usb::getPortHubId (first->espPort()), "1-2.1");
    EXPECT_EQ (usb::getPortHubId ("/dev/ttyACM99"), std::nullopt);

    // A device straight on a root port: its functions hang off its own hub at the first tier.
    const auto direct = bed.addHub (root, 3);
    const auto directEsp = bed.addSerialPort (bed.addUsbDevice (direct, 3, 0x303A, 0x1001));
    EXPECT_EQ (usb::getPortHubId (directEsp.devicePath), "1-3");
    const std::array<std::uint16_t, 1> dfuPid{0x0504};
    EXPECT_EQ (usb::findDevicePathOnHub (0x2BD9, dfuPid, "1-3"), std::nullopt);
    bed.addUsbDevice (direct, 1, 0x2BD9, 0x0504, "Korvan DFU");
    // The same ids now exist at 1-3.1 and 1-2.5, so the hub argument has to decide which of them
    // the next two searches return.
    bed.addUsbDevice (desk, 5, 0x2BD9, 0x0504, "Korvan DFU");
    EXPECT_EQ (usb::findDevicePathOnHub (0x2BD9, dfuPid, "1-3"), "1-3.1");
    EXPECT_EQ (usb::findDevicePathOnHub (0x2BD9, dfuPid, "1-2"), "1-2.5");
    EXPECT_EQ (usb::findDevicePathOnHub (0x2BD9, dfuPid, "1-2.1"), std::nullopt) << "not below the device's hub";
    // No product ids means no match, even with a device of this vendor below the hub.
    EXPECT_EQ (usb::findDevicePathOnHub (0x2BD9, {}, "1-3"), std::nullopt);

    EXPECT_FALSE (usb::isOnSameHub (second->commandPort(), ""));
    // Hub ids are compared as plain names. These two contain the real id 1-2.2 along with path
    // steps, so neither a substring search nor resolving them as a path may turn them into a
    // match.
    EXPECT_FALSE (usb::isOnSameHub (second->commandPort(), "../../1-2.2"));
    EXPECT_FALSE (usb::isOnSameHub (second->commandPort(), "1-2.2/.."));
    EXPECT_FALSE (usb::isOnSameHub ("/dev/ttyACM99", *hub));
    EXPECT_FALSE (usb::isOnSameHub ("/dev/..", *hub));
    EXPECT_FALSE (usb::isOnSameHub ("", *hub));

    // The location is two hex digits for the bus and one for each port on the way down, filled up
    // with zeros to eight digits: 1-2.2.1 becomes 01, 221, 000.
    EXPECT_EQ (cdc::detail::queryLocationId (second->commandPort()), "0x01221000");
    EXPECT_EQ (cdc::detail::queryLocationId (first->espPort()), "0x01213000");
    EXPECT_EQ (cdc::detail::queryLocationId ("/dev/ttyACM99"), "");
    EXPECT_EQ (cdc::detail::queryLocationId ("/dev/../etc"), "");
}

TEST_F (UsbLinuxTest, SysfsRecordsDescribeTheTree)
{
    // The fixture's root hub (usb1, device 2) and desk hub (1-2, device 3), then a hub and a device below it.
    const auto hub = bed.addHub (desk, 4);
    bed.addUsbDevice (hub, 1, 0x2BD9, 0x0504, "Korvan DFU");

    // The rows stand in text order of their paths, which puts usb1 last although the other devices
    // hang below it.
    struct Expected
    {
        std::string path;
        std::string name;
        std::uint16_t vid;
        std::uint16_t pid;
        int depth;
        // An index into the same list: 1-2 has parent 3, the usb1 row, so a parent can come after
        // its child. The root hub has none.
        std::optional<std::size_t> parent;
        std::string hubId;
        // Bus number, then device number in order of arrival: root hub 2, desk hub 3, the new hub
        // 4, the device 5. Adding anything before them would shift these numbers.
        std::string nodePath;
    };
    const Expected expected[] = {
        {"1-2", "USB2.1 Hub", 0x05E3, 0x0610, 1, 3, "usb1", "/dev/bus/usb/001/003"},
        {"1-2.4", "USB2.1 Hub", 0x05E3, 0x0610, 2, 0, "1-2", "/dev/bus/usb/001/004"},
        {"1-2.4.1", "Korvan DFU", 0x2BD9, 0x0504, 3, 1, "1-2.4", "/dev/bus/usb/001/005"},
        {"usb1", "xHCI Host Controller", 0x1D6B, 0x0002, 0, std::nullopt, "", "/dev/bus/usb/001/002"},
    };
    const auto records = usb::sysfs::listUsbDevices();
    // This must stop the test on a mismatch, because the loop runs to records.size() and uses the
    // same index in expected.
    ASSERT_EQ (records.size(), std::size (expected));
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE (expected[i].path);
        EXPECT_EQ (records[i].path, expected[i].path);
        EXPECT_EQ (records[i].name, expected[i].name);
        EXPECT_EQ (records[i].vid, expected[i].vid);
        EXPECT_EQ (records[i].pid, expected[i].pid);
        EXPECT_EQ (records[i].depth, expected[i].depth);
        EXPECT_EQ (records[i].parent, expected[i].parent);
        EXPECT_EQ (records[i].hubId, expected[i].hubId);
        EXPECT_EQ (records[i].nodePath, expected[i].nodePath);
    }
}

TEST_F (UsbLinuxTest, TheDfuCheckAsksTheBusOnceForEveryModel)
{
    // Korvan 100 and Lumet Bryn wait in update mode; the run is for a Korvan 50, whose own DFU id is not there.
    bed.addUsbDevice (bed.addHub (desk, 1), 1, 0x2BD9, 0x0502, "Korvan 100 DFU");
    bed.addUsbDevice (bed.addHub (desk, 2), 1, 0x2BD9, 0x0232, "Lumet Bryn DFU");
    // The counters are running totals, so a reading is taken once the bus is built and the checks
    // look at the difference.
    const auto before = listing_count::taken();
    EXPECT_EQ (flow::otherModelInDfuMode (product::getKorvan50Config()), &product::getKorvan100Config())
        << "the first model in table order";
    EXPECT_EQ (listing_count::taken().usb - before.usb, 1u) << "one listing, every model checked against it";
    EXPECT_EQ (listing_count::taken().serialPorts, before.serialPorts);

    // Korvan 100 is still waiting in update mode too, but finding the run's own model there takes
    // precedence over reporting another.
    EXPECT_EQ (flow::otherModelInDfuMode (product::getLumetBrynConfig()), nullptr)
        << "the run's own model is in update mode";
}

TEST_F (UsbLinuxTest, EveryListingIsCountedOnce)
{
    auto device = plug (1, {.commandPid = 0x0507, .btAudioPid = 0x0501, .withEsp = true});
    struct Case
    {
        const char* what;
        std::function<void()> list;
        std::uint64_t usb;
        std::uint64_t serialPorts;
    };
    // What counts is the listing, not its result: the 0x1234 row looks for a vendor that was not
    // plugged in and still costs one. Each row also names the counter that must not move.
    const std::vector<Case> cases{
        {"the supported devices", [] { usb::supportedDevices(); }, 1, 0},
        {"a function by its ids", [] { usb::findBtAudioPid (0x2BD9); }, 1, 0},
        {"the attached devices", [] { usb::attachedDevices(); }, 1, 0},
        {"the serial ports of a vendor", [] { orn::serial::Port::listPorts ({.vendorId = 0x2BD9, .productId = {}}); },
         0, 1},
        {"the serial ports of nobody", [] { orn::serial::Port::listPorts ({.vendorId = 0x1234, .productId = {}}); }, 0,
         1},
    };
    for (const auto& c : cases)
    {
        const auto before = listing_count::taken();
        c.list();
        const auto after = listing_count::taken();
        EXPECT_EQ (after.usb - before.usb, c.usb) << c.what;
        EXPECT_EQ (after.serialPorts - before.serialPorts, c.serialPorts) << c.what;
    }
}
