/*
 * Drives the cdc functions against virtual USB devices and checks both what they return and what
 * they log. A test plugs devices into the testbed, gives the device's mcu() a version or a fault,
 * and then makes the call. The fixture's targetModel and targetHub decide which device target()
 * stands for, so a test changes them before the call that should see the change. A log capture has
 * to be made before the call whose lines it is to hold. Where listing order matters, the expected
 * port is worked out from the serial library's own listing and not from plugging order.
 */
#include "Identification.h"
#include "testbed/TestbedFixture.h"

using testing_support::ScopedLogCapture;
using virtual_device::Fault;

namespace
{

using CdcDeviceTest = testing_support::TestbedTest;

// The command port the serial library lists first (its order is the order of the tty folder).
std::string firstListedCommandPort()
{
    // With no port listed the result is an empty string, so a comparison with a real port path
    // fails instead of front() being read from an empty list.
    const auto ports = orn::serial::Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507});
    return ports.empty() ? std::string() : std::string (ports.front().path());
}

// Matches a whole line, not a part of one, and allows other lines around it. Checks that must also
// rule out extra lines compare the complete list of messages instead.
bool contains (const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find (lines.begin(), lines.end(), wanted) != lines.end();
}

} // namespace

TEST_F (CdcDeviceTest, ReadsBothVersionsInTheirForms)
{
    // One device serves all the cases; only its version data changes between passes.
    auto device = plug (1);
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // Printable bytes come back as the text they spell, others as two-digit hex separated by
    // spaces: 01, 02, 03 gives "01 02 03". No bytes at all is a successful answer with an empty
    // string, not an error.
    const Case cases[] = {
        {{'2', '.', '4', '.', '1'}, "2.4.1"},
        {{0x01, 0x02, 0x03}, "01 02 03"},
        {{}, ""},
    };
    // Three cases with two queries each make the six requests counted after the loop, so a
    // repeated query would show up there.
    for (const auto& c : cases)
    {
        device->mcu().setVersionBytes (1, c.bytes);
        // The prefix makes the two components' answers differ in every case, so a reply taken from
        // the wrong component cannot pass, not even in the empty case, where this one is "esp-".
        device->mcu().setVersionText (3, "esp-" + c.expected);
        // Made anew in each pass, so the lines checked below come from this pass's two queries and
        // not from an earlier one.
        const ScopedLogCapture capture;
        const auto mcu = cdc::getMcuVersion (target());
        ASSERT_TRUE (mcu.hasValue()) << c.expected;
        EXPECT_EQ (mcu.value(), c.expected);
        const auto esp = cdc::getEspVersion (target());
        ASSERT_TRUE (esp.hasValue());
        EXPECT_EQ (esp.value(), "esp-" + c.expected);
        // The request frames are compared byte for byte. The two differ in the fifth byte (01 and
        // 7F) and the eighth (01 and 03).
        const auto info = capture.messages (orn::log::Info);
        EXPECT_TRUE (
            contains (info, "TX: [ F0 15 7E 00 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ]"));
        EXPECT_TRUE (
            contains (info, "TX: [ F0 15 7E 00 7F 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ]"));
        EXPECT_TRUE (contains (info, "found CDC device: " + device->commandPort() + " (Korvan) [PID=0x0507]"));
    }
    // Each call opened, exchanged and closed: the port is free for the next one.
    EXPECT_EQ (device->mcu().requests().size(), 6u);
}

// Both unusual values are set in one reply, which must still parse. The type check is not gone,
// though: Fault::wrongType in the next test is refused.
TEST_F (CdcDeviceTest, TypeByte0x70AndAnyByte6AreAccepted)
{
    auto device = plug (1);
    device->mcu().setVersionText (1, "1.7");
    device->mcu().setTypeByte (0x70);
    device->mcu().setByte6 (0x5A);
    const auto version = cdc::getMcuVersion (target());
    ASSERT_TRUE (version.hasValue());
    EXPECT_EQ (version.value(), "1.7");
}

// The caller gets the same error for every fault here, so only the log line tells the causes
// apart.
TEST_F (CdcDeviceTest, VersionQueryFailures)
{
    auto device = plug (1);
    struct Case
    {
        Fault fault;
        std::string errorLine;
    };
    // The checks come in stages: no reply ends in a timeout, a reply of 20 or 10 bytes fails the
    // size check against 24, and only a whole frame reaches the parser. A bad checksum and a wrong
    // type share the parser's line.
    const Case cases[] = {
        {Fault::silence, "CDC transact failed for version query (component 0x01): readTimeout"},
        {Fault::shortFrame, "CDC response size mismatch: expected 24, got 20"},
        {Fault::partialFrame, "CDC response size mismatch: expected 24, got 10"},
        {Fault::badChecksum, "failed to parse firmware version response (component 0x01)"},
        {Fault::wrongType, "failed to parse firmware version response (component 0x01)"},
    };
    for (const auto& c : cases)
    {
        // Replaces the fault of the pass before on the same device. That works because none of
        // these faults ends the line; the hang-up, which does, has a test of its own.
        device->mcu().setFault (c.fault);
        const ScopedLogCapture capture;
        const auto version = cdc::getMcuVersion (target());
        ASSERT_TRUE (version.hasError()) << c.errorLine;
        EXPECT_EQ (version.error(), cdc::Error::communicationFailed);
        // Comparing the whole list also proves that one failure logs one error and no follow-up
        // line.
        EXPECT_EQ (capture.messages (orn::log::Error), std::vector<std::string>{c.errorLine});
        // An invalid whole frame is still logged; a short one is not.
        const auto info = capture.messages (orn::log::Info);
        const bool rxLogged =
            std::any_of (info.begin(), info.end(), [] (const std::string& l) { return l.rfind ("RX: [", 0) == 0; });
        EXPECT_EQ (rxLogged, c.fault == Fault::badChecksum || c.fault == Fault::wrongType) << c.errorLine;
    }
}

// Asks for the other component, 0x03, so the error line also shows that the component number is
// passed through. A lost device is told from a silent one by deviceDisconnected in place of
// readTimeout.
TEST_F (CdcDeviceTest, DeviceLeavingMidQueryIsACommunicationFailure)
{
    auto device = plug (1);
    device->mcu().setFault (Fault::hangUp);
    const ScopedLogCapture capture;
    const auto version = cdc::getEspVersion (target());
    ASSERT_TRUE (version.hasError());
    EXPECT_EQ (version.error(), cdc::Error::communicationFailed);
    EXPECT_EQ (capture.messages (orn::log::Error),
               std::vector<std::string>{"CDC transact failed for version query (component 0x03): deviceDisconnected"});
}

TEST_F (CdcDeviceTest, NoDeviceAndAPortThatLeft)
{
    {
        const ScopedLogCapture capture;
        // Nothing is plugged in yet, so both calls must stop at the search for a port. They return
        // the same error, though one gives it inside a result and the other as an optional.
        EXPECT_EQ (cdc::getMcuVersion (target()).error(), cdc::Error::deviceNotFound);
        EXPECT_EQ (cdc::enterDfuMode (target()), cdc::Error::deviceNotFound);
        EXPECT_EQ (capture.first (orn::log::Warn), "no CDC device found (VID=0x2BD9)");
    }
    // A port listed just before its device left cannot be opened, and is not listed again.
    auto device = plug (1);
    // The list is kept across the unplugging below, so its entry outlives the device it describes.
    auto ports = orn::serial::Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507});
    ASSERT_EQ (ports.size(), 1u);
    device->unplug();
    // A failed connect() must also leave the port object unconnected, which the next check
    // confirms.
    EXPECT_EQ (ports.front().connect(), orn::serial::SerialError::portOpenFailed);
    EXPECT_FALSE (ports.front().isConnected());
    EXPECT_TRUE (orn::serial::Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507}).empty());
}

TEST_F (CdcDeviceTest, EnterDfuOutcomes)
{
    auto device = plug (1);
    // The callback holds a reference to this local, which is destroyed before device because it is
    // declared after it. Keep the stop() call below ahead of the end of the test.
    bool entered = false;
    device->mcu().setOnEnterDfu ([&entered] { entered = true; });
    {
        const ScopedLogCapture capture;
        // The return value is an optional error, so nullopt means success.
        EXPECT_EQ (cdc::enterDfuMode (target()), std::nullopt);
        const auto info = capture.messages (orn::log::Info);
        EXPECT_TRUE (
            contains (info, "TX (DFU): [ F0 15 7F 10 70 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 ]"));
        // Only the start of the acknowledgement is compared; rfind with position 0 is a test for a
        // prefix.
        EXPECT_TRUE (std::any_of (info.begin(), info.end(),
                                  [] (const std::string& l) { return l.rfind ("RX (DFU ack): [ F0 15 7F ", 0) == 0; }));
        // A missing or damaged acknowledgement also returns success, but with a warning. Without
        // this check the two could not be told apart here.
        EXPECT_TRUE (capture.messages (orn::log::Warn).empty());
    }
    // The flag is read after stop() and not straight after enterDfuMode(), since an
    // acknowledgement that has arrived does not show that the callback has finished.
    device->mcu().stop();
    EXPECT_TRUE (entered);
}

TEST_F (CdcDeviceTest, DfuAckFaults)
{
    auto device = plug (1);
    struct Case
    {
        Fault fault;
        std::optional<cdc::Error> result;
        std::string line;
    };
    // What counts is whether any byte came back. With none (silence, hangUp) the command fails;
    // with some, however short or damaged, it is taken as sent and only a warning is logged. So
    // hangUp and partialGone, where the device leaves both times, have opposite results.
    const Case cases[] = {
        {Fault::silence, cdc::Error::communicationFailed, "CDC transact failed for DFU command: readTimeout"},
        {Fault::hangUp, cdc::Error::communicationFailed, "CDC transact failed for DFU command: deviceDisconnected"},
        {Fault::shortFrame, std::nullopt, "DFU command sent but no valid ack received"},
        {Fault::partialFrame, std::nullopt, "DFU command sent but no valid ack received"},
        // Part of the acknowledgement, then the device leaves the bus to restart in DFU mode.
        {Fault::partialGone, std::nullopt, "DFU command sent but no valid ack received"},
        {Fault::badChecksum, std::nullopt, "DFU command sent but no valid ack received"},
        {Fault::wrongType, std::nullopt, "DFU command sent but no valid ack received"},
    };
    for (const auto& c : cases)
    {
        // Adding the fault's value gives each case a port number of its own, apart from port 1 of
        // the first device.
        auto current = plug (5 + static_cast<int> (c.fault)); // a fresh device: hang-up ends a line for good
        current->mcu().setFault (c.fault);
        targetModel = &product::getDefaultConfig();
        // Without this the healthy first device would be listed as well, with the same product id,
        // and could be the one that gets the command. Later passes repeat the call on a device
        // that is already unplugged.
        device->unplug();
        const ScopedLogCapture capture;
        EXPECT_EQ (cdc::enterDfuMode (target()), c.result) << c.line;
        // The result also decides the level: an error goes with an Error line, success without an
        // acknowledgement with a Warn line. Just one line is expected at that level.
        const auto lines = c.result ? capture.messages (orn::log::Error) : capture.messages (orn::log::Warn);
        EXPECT_EQ (lines, std::vector<std::string>{c.line});
        const auto info = capture.messages (orn::log::Info);
        EXPECT_FALSE (std::any_of (info.begin(), info.end(),
                                   [] (const std::string& l) { return l.rfind ("RX (DFU ack)", 0) == 0; }));
        current->unplug();
    }
}

TEST_F (CdcDeviceTest, FirstProductIdOfTheModelWins)
{
    // 0x0506 is plugged first, so it is listed first; the default row asks for 0x0507 first.
    auto other = plug (1, {.commandPid = 0x0506, .btAudioPid = {}, .withEsp = false});
    auto wanted = plug (2, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = false});
    // The model's order of ids outranks the listing order, so the later listed 0x0507 wins.
    EXPECT_EQ (cdc::getCdcPortName (target()), wanted->commandPort());
    EXPECT_EQ (cdc::getDeviceProductId (*targetModel), 0x0507);

    // The same two devices stay attached and only the model changes. Its list starts with 0x0506,
    // so both lookups now give the other device.
    targetModel = &product::getKorvan100Config(); // "0506,0507"
    const ScopedLogCapture capture;
    EXPECT_EQ (cdc::getCdcPortName (target()), other->commandPort());
    EXPECT_EQ (cdc::getDeviceProductId (*targetModel), 0x0506);
    EXPECT_EQ (capture.last (orn::log::Info), "getDeviceProductId: found device PID=0x0506 at " + other->commandPort());
}

// The two lookups fall back differently. The port name accepts any product of the vendor, with a
// warning, while the product id is given only for the model's own ids or 0x0901. The device with
// 0x0555 at the end shows the difference: its port is found, its id is not.
TEST_F (CdcDeviceTest, VendorOnlyFallbackAndHighSpeedId)
{
    auto device = plug (1, {.commandPid = 0x0901, .btAudioPid = {}, .withEsp = true});
    {
        const ScopedLogCapture capture;
        EXPECT_EQ (cdc::getCdcPortName (target()), device->commandPort());
        EXPECT_EQ (capture.messages (orn::log::Warn),
                   std::vector<std::string>{"CDC device not found by PID; VID-only fallback: " + device->commandPort() +
                                            " (Korvan)"});
        EXPECT_EQ (cdc::getDeviceProductId (*targetModel), 0x0901);
        EXPECT_EQ (capture.last (orn::log::Info),
                   "getDeviceProductId: found device via USB HS PID=0x0901 at " + device->commandPort());
    }
    // A Lumet row has no command-port ids: only 0x0901 counts.
    targetModel = &product::getLumetCorvoConfig();
    EXPECT_EQ (cdc::getDeviceProductId (*targetModel), 0x0901);
    // Has to go before the next lookup, or 0x0901 would still be found and hide the missing
    // fallback.
    device->unplug();

    auto odd = plug (2, {.commandPid = 0x0555, .btAudioPid = {}, .withEsp = false});
    const ScopedLogCapture capture;
    EXPECT_EQ (cdc::getDeviceProductId (*targetModel), std::nullopt) << "no vendor-only fallback for the product id";
    EXPECT_EQ (capture.last (orn::log::Warn), "getDeviceProductId: no CDC device found");
    EXPECT_EQ (cdc::getCdcPortName (target()), odd->commandPort());
}

TEST_F (CdcDeviceTest, WithoutAnAnchorTheFirstListedPortIsUsedAndWithoutAMatchNone)
{
    // Both command ports have the same product id, so the id cannot decide between them. Only the
    // second device has the audio function that can serve as an anchor.
    auto first = plug (1, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = false});
    auto second = plug (2, {.commandPid = 0x0507, .btAudioPid = 0x0503, .withEsp = false});
    {
        const ScopedLogCapture capture;
        EXPECT_EQ (cdc::getCdcPortName (target()), firstListedCommandPort()) << "no anchor: the first listed port";
        const auto info = capture.messages (orn::log::Info);
        // The hub must not be mentioned at all here, as a line about it would mean that a match
        // was tried without an anchor.
        EXPECT_FALSE (std::any_of (info.begin(), info.end(),
                                   [] (const std::string& l) { return l.find ("BT Audio hub") != std::string::npos; }));
    }

    // The anchor is the hub of the Bluetooth-audio function, which identifies the device.
    const auto identified = identify::identifyAttached();
    ASSERT_TRUE (identified.has_value());
    EXPECT_EQ (identified->hubId(), second->hubName());

    // The identified device's port is not attached: another device's port is never taken for it, whether one or
    // several are listed.
    const ScopedLogCapture capture;
    // A hub that none of the devices here sits on, while two command ports are listed.
    targetHub = "3-9";
    EXPECT_EQ (cdc::getCdcPortName (target()), std::nullopt);
    EXPECT_EQ (capture.last (orn::log::Warn), "no CDC device matched BT Audio hub 3-9");
    targetHub = second->hubName();
    // Now a single command port is left, and it belongs to the first device. Being the only
    // candidate must not be enough to select it.
    second->unplug();
    EXPECT_EQ (cdc::getCdcPortName (target()), std::nullopt);
    // The most costly mix-up would be to switch the wrong device to DFU mode, so the request list
    // of the first device is checked as well.
    EXPECT_EQ (cdc::enterDfuMode (target()), cdc::Error::deviceNotFound);
    EXPECT_TRUE (first->mcu().requests().empty()) << "nothing was sent to the other device";
}

// Two devices, each with its command port and module below its own hub. Whichever of the two is listed first,
// the anchor picks the anchored device's command port and, through its location, the anchored device's module.
TEST_F (CdcDeviceTest, AnchorPicksTheAnchoredDeviceInEitherListingOrder)
{
    std::vector<std::unique_ptr<virtual_device::VirtualDevice>> devices;
    devices.push_back (plug (1));
    devices.push_back (plug (2));
    // Read once and used for both cases; it stays valid because nothing is plugged or unplugged
    // afterwards.
    const auto listed = orn::serial::Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507});
    ASSERT_EQ (listed.size(), 2u);
    // Any path that is not the first device's is taken to be the second's. This holds only with
    // exactly two ports listed, which is why the size is asserted before and the two results are
    // compared after.
    const auto deviceListedAt = [&] (std::size_t position) -> const virtual_device::VirtualDevice&
    { return listed[position].path() == devices[0]->commandPort() ? *devices[0] : *devices[1]; };
    ASSERT_NE (&deviceListedAt (0), &deviceListedAt (1));

    struct Case
    {
        const char* name;
        std::size_t position; // of the anchored device's command port in the listing
    };
    // Code that ignored the anchor and took the first listed port would pass the first case, so
    // the second is the one that catches it.
    for (const auto& c : {Case{"anchored device listed first", 0}, Case{"anchored device listed second", 1}})
    {
        SCOPED_TRACE (c.name);
        const auto& anchored = deviceListedAt (c.position);
        targetHub = anchored.hubName();
        const ScopedLogCapture capture;

        EXPECT_EQ (cdc::getCdcPortName (target()), anchored.commandPort());
        EXPECT_EQ (cdc::getEspPort (target()), anchored.espPort());
        const auto info = capture.messages (orn::log::Info);
        EXPECT_TRUE (contains (info, "CDC device " + anchored.commandPort() + " matched BT Audio hub"));
        EXPECT_TRUE (contains (info, "getEspPort: matched! ESP32 port = " + anchored.espPort() + " (same USB hub " +
                                         anchored.hubName() + ")"));
        // A match by hub is the regular path, so no fallback warning may appear.
        EXPECT_TRUE (capture.messages (orn::log::Warn).empty());
    }
}

TEST_F (CdcDeviceTest, EspPortOfTheSameDevice)
{
    auto first = plug (1);
    {
        const ScopedLogCapture capture;
        // A sole module is accepted without comparing hubs as long as no anchor is set. With an
        // anchor on another hub it is refused, as OnlyTheIdentifiedDevicesModule shows.
        EXPECT_EQ (cdc::getEspPort (target()), first->espPort());
        EXPECT_TRUE (contains (capture.messages (orn::log::Info),
                               "getEspPort: only one ESP32 port found: " + first->espPort() + ", using it"));
        EXPECT_EQ (cdc::getLumetEspPort (targetHub), first->espPort());
    }

    // A second device: the module on the command port's own hub, whichever command port is listed first.
    auto second = plug (2);
    // Without an anchor the first listed command port decides, and that can be either device. The
    // expected module is therefore chosen at run time.
    const auto& owner = firstListedCommandPort() == first->commandPort() ? *first : *second;
    {
        const ScopedLogCapture capture;
        EXPECT_EQ (cdc::getEspPort (target()), owner.espPort());
        EXPECT_TRUE (
            contains (capture.messages (orn::log::Info), "getEspPort: matched! ESP32 port = " + owner.espPort() +
                                                             " (same USB hub " + owner.hubName() + ")"));
    }

    // The anchor hub selects the second device's command port, and with it its module.
    targetHub = second->hubName();
    EXPECT_EQ (cdc::getEspPort (target()), second->espPort());
    const ScopedLogCapture capture;
    // Several modules and no hub to compare leave no sound choice, so no port is returned instead
    // of a guess.
    EXPECT_EQ (cdc::getLumetEspPort (""), std::nullopt) << "no Lumet identified: no hub of its own";
    EXPECT_EQ (capture.last (orn::log::Warn),
               "getLumetEspPort: multiple ESP32 ports on macOS; esptool will auto-detect");

    // A device straight on a root port: its functions share its hub at the first tier, where the locations of
    // its command port (0x01310000) and module (0x01330000) differ in bits 16 to 23.
    auto direct = std::make_unique<virtual_device::VirtualDevice> (bed, root, 3);
    targetHub = direct->hubName();
    ASSERT_EQ (direct->hubName(), "1-3");
    EXPECT_EQ (cdc::getEspPort (target()), direct->espPort());
}

TEST_F (CdcDeviceTest, OnlyTheIdentifiedDevicesModule)
{
    // The identified device's module has not enumerated yet; the only module attached is another device's.
    auto other = plug (1, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = true});
    auto identified = plug (2, {.commandPid = 0x0507, .btAudioPid = 0x0503, .withEsp = false});
    targetHub = identified->hubName();
    const ScopedLogCapture capture;
    // One module is attached, but on hub 1-2.1, while the anchor is 1-2.2. The warning counts it
    // as one on other devices, and the result stays empty until the device's own module appears.
    EXPECT_EQ (cdc::getEspPort (target()), std::nullopt);
    EXPECT_EQ (capture.last (orn::log::Warn), "getEspPort: no ESP32 port on USB hub 1-2.2 (1 on other devices)");
}

TEST_F (CdcDeviceTest, LumetModuleOnTheHubOfItsAudioFunction)
{
    // Two Lumet CORVO devices; the one at 1-2.1 identifies the model (first in listing order). Its module's port
    // is named after the other's.
    const auto identified = bed.addHub (desk, 1);
    const auto other = bed.addHub (desk, 2);
    bed.addUsbDevice (identified, 2, 0x2BD9, 0x0251, "Lumet CORVO Audio");
    bed.addUsbDevice (other, 2, 0x2BD9, 0x0251, "Lumet CORVO Audio");
    // Added before the identified device's port so that it gets the earlier name; taking the first
    // module listed would then give the wrong one.
    const auto otherEsp = bed.addSerialPort (bed.addUsbDevice (other, 3, 0x303A, 0x1001));
    // Kept in a variable of its own because the module is removed again further down.
    const auto identifiedModule = bed.addUsbDevice (identified, 3, 0x303A, 0x1001);
    const auto identifiedEsp = bed.addSerialPort (identifiedModule);
    // Both modules must be visible to the library, otherwise the match below could succeed merely
    // because there was one candidate.
    ASSERT_EQ (orn::serial::Port::listPorts ({.vendorId = 0x303A, .productId = {}}).size(), 2u) << otherEsp.devicePath;
    const auto lumet = identify::identifyAttached();
    ASSERT_TRUE (lumet.has_value());
    // Compares addresses: the model is recognised by being the same configuration object, not one
    // with equal contents.
    ASSERT_EQ (lumet->model, &product::getLumetCorvoConfig());
    ASSERT_EQ (lumet->hubId(), virtual_device::UsbTestbed::nameOf (identified));

    const ScopedLogCapture capture;
    EXPECT_EQ (cdc::getLumetEspPort (lumet->hubId()), identifiedEsp.devicePath);
    EXPECT_TRUE (contains (capture.messages (orn::log::Info), "getLumetEspPort: matched! ESP32 port = " +
                                                                  identifiedEsp.devicePath + " (same USB hub 1-2.1)"));

    // Leaves the other device's module as the only one. Since a hub is given, the shortcut for a
    // sole module must not apply.
    bed.removeDevice (identifiedModule);
    EXPECT_EQ (cdc::getLumetEspPort (lumet->hubId()), std::nullopt)
        << "the other device's module is not the identified one's";
    EXPECT_EQ (capture.last (orn::log::Warn), "getLumetEspPort: no ESP32 port on USB hub 1-2.1 (1 on other devices)");
}

TEST_F (CdcDeviceTest, EspPortFallbacks)
{
    {
        auto device = plug (1, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = false});
        const ScopedLogCapture capture;
        // The command port is found, so the search gets as far as the modules and fails there. The
        // next block has no command port, and its warning names that earlier step instead.
        EXPECT_EQ (cdc::getEspPort (target()), std::nullopt);
        EXPECT_EQ (capture.last (orn::log::Warn), "getEspPort: no ESP32 ports found");
        EXPECT_EQ (cdc::getLumetEspPort (targetHub), std::nullopt);
        EXPECT_EQ (capture.last (orn::log::Warn), "getLumetEspPort: no ESP32 ports found; esptool will auto-detect");
        // Clears the desk for the next block, which needs it without any device.
        device->unplug();
    }
    {
        const ScopedLogCapture capture;
        EXPECT_EQ (cdc::getEspPort (target()), std::nullopt);
        EXPECT_EQ (capture.last (orn::log::Warn), "getEspPort: CDC device not found, cannot determine ESP32 port");
    }
    // Two boards elsewhere on the desk, none below the command port's hub.
    auto device = plug (3, {.commandPid = 0x0507, .btAudioPid = {}, .withEsp = false});
    // The boards sit directly on the desk's hub, beside the device's hub 1-2.3 and not below it.
    // Both therefore count as being on other devices, which gives the 2 in the warning.
    const auto boardA = bed.addSerialPort (bed.addUsbDevice (desk, 6, 0x303A, 0x1001));
    const auto boardB = bed.addSerialPort (bed.addUsbDevice (desk, 7, 0x303A, 0x1001));
    const ScopedLogCapture capture;
    // No anchor is set here, but with two candidates the hub of the command port still has to
    // match, so neither board is taken.
    EXPECT_EQ (cdc::getEspPort (target()), std::nullopt)
        << boardA.devicePath << " and " << boardB.devicePath << " belong to no device of ours";
    EXPECT_EQ (capture.last (orn::log::Warn), "getEspPort: no ESP32 port on USB hub 1-2.3 (2 on other devices)");
}
