// More than one device on the bus. Two supported devices (any model, normal or update mode): the updater cannot
// tell which one the owner means, so every step that identifies the device before a write stops on a page that
// says so, and nothing is written to either. A device of another maker beside one of ours does not count: the run
// writes ours, through the ports below our device's hub, and never touches the other.

#include <algorithm>
#include <atomic>

#include "flow/FlowFixture.h"
#include "virtual/device/DfuseDevice.h"

namespace flow_test
{

namespace
{

constexpr const char* kSeveralTitle = "More Than One Device Connected";
constexpr const char* kSeveralText =
    "More than one Korvan or Lumet device is connected to this computer. The updater updates one device at a time "
    "and writes nothing while several are connected. Leave only the device to update connected, unplug the others, "
    "then press \"Retry\".";

ProductOptions inMode (Mode mode)
{
    ProductOptions options;
    options.startMode = mode;
    return options;
}

class TwoDevices : public FlowTest
{
public:
    using Step = FlowTest::PageStep;

protected:
    /** Waits until the worker has run every task posted so far (the connect page's own check among them). */
    bool drainTasks()
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        host->getEngine().addTask ([done] { done->store (true); });
        return waitUntil ([done] { return done->load(); });
    }

    ::testing::AssertionResult showsSeveralDevicesPage() const
    {
        const auto shown = page();
        if (shown.kind != Page::Kind::Start || shown.title != juce::String (kSeveralTitle) ||
            shown.text != juce::String (kSeveralText) || shown.buttonText != "Retry" ||
            shown.imageStatus != MainComponent::ImageStatus::Warning)
            return ::testing::AssertionFailure() << "the page shows title \"" << shown.title << "\", text \""
                                                 << shown.text << "\", button \"" << shown.buttonText << "\"";
        return ::testing::AssertionSuccess();
    }

    /** Whether nothing was written to the product: no module image, no DFU command, no byte of an MCU image. */
    static ::testing::AssertionResult untouched (const virtual_device::VirtualProduct& product, Mode mode)
    {
        if (! product.espWrites().empty() || product.dfuCommands() != 0 || product.dfuReport().bytesWritten != 0 ||
            product.mode() != mode)
            return ::testing::AssertionFailure()
                   << product.espWrites().size() << " module writes, " << product.dfuCommands() << " DFU commands, "
                   << product.dfuReport().bytesWritten << " MCU bytes, mode " << static_cast<int> (product.mode());
        return ::testing::AssertionSuccess();
    }

    std::size_t moduleWrites() const { return countContaining (commandLinesOf ("esptool"), " write_flash "); }
};

struct Pair
{
    const char* name;
    Model first;
    Mode firstMode;
    Model second;
    Mode secondMode;
    bool secondShowsAudio = true; // false: a device that shows no Bluetooth- or USB-audio function still counts
};

void PrintTo (const Pair& pair, std::ostream* out)
{
    *out << pair.name;
}

std::string pairName (const ::testing::TestParamInfo<Pair>& info)
{
    return info.param.name;
}

class TwoSupportedDevices : public TwoDevices, public ::testing::WithParamInterface<Pair>
{
};

} // namespace

TEST_P (TwoSupportedDevices, TheConnectPageSaysSoAndNothingIsWritten)
{
    const auto& pair = GetParam();
    auto& first = plug (pair.first, inMode (pair.firstMode));
    auto secondOptions = inMode (pair.secondMode);
    secondOptions.withAudio = pair.secondShowsAudio;
    auto& second = plug (pair.second, secondOptions);
    start();
    ASSERT_TRUE (waitForStartPage (kSeveralTitle));
    EXPECT_TRUE (showsSeveralDevicesPage());
    const auto warnings = [this]
    {
        const auto all = lines (orn::log::Warn);
        return std::count_if (all.begin(), all.end(),
                              [] (const std::string& line)
                              { return line.rfind ("2 supported devices attached (", 0) == 0; });
    };
    EXPECT_EQ (warnings(), 1);
    // The line names both devices by the USB paths of their functions, below their hubs.
    for (const auto* product : {&first, &second})
        EXPECT_TRUE (loggedSomewhere (" at " + virtual_device::UsbTestbed::nameOf (product->hubPath()) + "."))
            << product->hubPath();

    // Retry with both still attached: the connect page checks again and says so again.
    press();
    ASSERT_TRUE (waitUntil ([&] { return warnings() == 2; }));
    ASSERT_TRUE (waitForStartPage (kSeveralTitle));
    ASSERT_TRUE (drainTasks());

    EXPECT_TRUE (untouched (first, pair.firstMode));
    EXPECT_TRUE (untouched (second, pair.secondMode));
    EXPECT_EQ (moduleWrites(), 0u);
    EXPECT_EQ (dfuDownloads(), 0u);
    EXPECT_TRUE (lines (orn::log::Error).empty());
}

INSTANTIATE_TEST_SUITE_P (
    Pairs, TwoSupportedDevices,
    ::testing::Values (Pair{"TwoKorvansOfOneModel", Model::korvan50, Mode::normal, Model::korvan50, Mode::normal},
                       Pair{"KorvanAndKorvanWithoutItsAudioFunction", Model::korvan50, Mode::normal, Model::korvan50,
                            Mode::normal, false},
                       Pair{"KorvanAndKorvanInUpdateMode", Model::korvan50, Mode::normal, Model::korvan100, Mode::dfu},
                       Pair{"KorvanAndLumet", Model::korvan100, Mode::normal, Model::lumetBryn, Mode::normal},
                       Pair{"LumetInUpdateModeAndLumet", Model::lumetCorvo, Mode::dfu, Model::lumetVanta,
                            Mode::normal}),
    pairName);

TEST_F (TwoDevices, OnceTheOtherIsUnpluggedRetryUpdatesTheOneLeft)
{
    auto& kept = plug (Model::korvan50);
    auto& other = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (kSeveralTitle));
    unplug (other);
    press();
    ASSERT_TRUE (
        pressOn ({{false, ""}, {true, "Update Wireless Module"}, {false, "Update Firmware"}, {true, "Update Firmware"}},
                 {false, "Firmware Updated"}));

    EXPECT_EQ (kept.espWrites().size(), 1u);
    EXPECT_TRUE (imageWrittenInto (kept));
    EXPECT_TRUE (other.espWrites().empty());
    EXPECT_EQ (other.dfuCommands(), 0);
}

namespace
{

/** Where the run stands when a second device is plugged in: the page it waits on, and what was written before. */
struct Arrival
{
    const char* name;
    Model first;
    std::vector<TwoDevices::Step> before; // the pages pressed through, from the connect page on
    TwoDevices::Step at;                  // the page the run waits on when the second device arrives
    Mode secondMode;
    std::size_t moduleWritesBefore; // to the first device, before the arrival
    int dfuCommandsBefore;
    const char* retryPage; // the start page Retry leads to once the second is unplugged
};

void PrintTo (const Arrival& arrival, std::ostream* out)
{
    *out << arrival.name;
}

std::string arrivalName (const ::testing::TestParamInfo<Arrival>& info)
{
    return info.param.name;
}

class SecondDeviceArrives : public TwoDevices, public ::testing::WithParamInterface<Arrival>
{
};

} // namespace

TEST_P (SecondDeviceArrives, TheNextCheckStopsBeforeAnythingMoreIsWritten)
{
    const auto& arrival = GetParam();
    auto& first = plug (arrival.first);
    start();
    ASSERT_TRUE (pressOn (arrival.before, arrival.at));
    ASSERT_TRUE (drainTasks()); // the page's own checks are done: the press below meets the second device
    auto& second = plug (Model::korvan100, inMode (arrival.secondMode));
    press();
    ASSERT_TRUE (waitForStartPage (kSeveralTitle));
    EXPECT_TRUE (showsSeveralDevicesPage());
    ASSERT_TRUE (drainTasks());

    // The product learns of a module write from the stand-in's event a moment later.
    EXPECT_TRUE (waitUntil ([&] { return first.espWrites().size() >= arrival.moduleWritesBefore; }, 60s));
    EXPECT_EQ (first.espWrites().size(), arrival.moduleWritesBefore);
    EXPECT_EQ (first.dfuCommands(), arrival.dfuCommandsBefore);
    EXPECT_EQ (first.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (moduleWrites(), arrival.moduleWritesBefore);
    EXPECT_EQ (dfuDownloads(), 0u);
    EXPECT_TRUE (untouched (second, arrival.secondMode));

    // The second unplugged, Retry starts the half again.
    unplug (second);
    press();
    ASSERT_TRUE (waitForStartPage (arrival.retryPage));
}

INSTANTIATE_TEST_SUITE_P (
    Arrivals, SecondDeviceArrives,
    ::testing::Values (Arrival{"AtTheConnectPage", Model::korvan50, {}, {false, ""}, Mode::normal, 0, 0, ""},
                       Arrival{"BeforeTheModuleWrite",
                               Model::korvan50,
                               {{false, ""}},
                               {true, "Update Wireless Module"},
                               Mode::dfu,
                               0,
                               0,
                               ""},
                       Arrival{"BeforeTheDfuCommand",
                               Model::korvan50,
                               {{false, ""}, {true, "Update Wireless Module"}},
                               {false, "Update Firmware"},
                               Mode::normal,
                               1,
                               0,
                               "Update Firmware"},
                       Arrival{"BeforeTheMcuWrite",
                               Model::korvan50,
                               {{false, ""}, {true, "Update Wireless Module"}, {false, "Update Firmware"}},
                               {true, "Update Firmware"},
                               Mode::normal,
                               1,
                               1,
                               "Update Firmware"},
                       Arrival{"BeforeTheLumetsUpdateModeIsLookedFor",
                               Model::lumetBryn,
                               {{false, ""}, {true, "Update Wireless Module"}, {false, "Update Firmware"}},
                               {false, "Enter Firmware Update Mode"},
                               Mode::normal,
                               1,
                               0,
                               "Update Firmware"}),
    arrivalName);

/** A Korvan model left in update mode, and the path its DFU-mode device is written at: each model's update mode has an
    id of its own, by which the recovery finds the device's place. */
struct RecoveredModel
{
    const char* name;
    Model model;
    const char* dfuId;
};

void PrintTo (const RecoveredModel& recovered, std::ostream* os)
{
    *os << recovered.name;
}

class DevicePluggedInDuringTheWrite : public TwoDevices, public ::testing::WithParamInterface<RecoveredModel>
{
};

TEST_P (DevicePluggedInDuringTheWrite, IsNotTakenForTheOneWritten)
{
    // The check before the write passed with one device; a second, already running the bundled version, arrives
    // while the first is written and never comes back. Its version is no evidence that the first took its image:
    // the read-back asks only the device below the written one's hub.
    const auto& recoveredModel = GetParam();
    ProductOptions inDfuMode = inMode (Mode::dfu);
    inDfuMode.afterLeave = ProductOptions::AfterLeave::staysAway;
    seams->verifyLimit = 3000ms;
    auto& recovered = plug (recoveredModel.model, inDfuMode);
    ASSERT_TRUE (pressToTheRecoveryWrite());
    press();
    ASSERT_TRUE (waitUntil ([&] { return recovered.dfuReport().bytesWritten > 0; }));
    ProductOptions current;
    current.mcuVersion = "1.3.0";
    auto& bystander = plugInto (root, 3, recoveredModel.model, current);
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));

    EXPECT_EQ (page().text.toStdString(), "Firmware updated. If the wireless module also needs its update, run the "
                                          "updater once more. You can now unplug the USB-C cable, then press "
                                          "\"Quit\" to exit.");
    EXPECT_TRUE (imageWrittenInto (recovered));
    EXPECT_TRUE (untouched (bystander, Mode::normal));
    EXPECT_TRUE (
        logged (orn::log::Warn, "MCU version could not be confirmed: the device did not come back in normal mode"));
    const auto writes = commandLinesOf ("dfu-util");
    ASSERT_FALSE (writes.empty());
    EXPECT_NE (writes.back().find (std::string (" -d ,") + recoveredModel.dfuId + " -p "), std::string::npos)
        << writes.back();
}

INSTANTIATE_TEST_SUITE_P (Models, DevicePluggedInDuringTheWrite,
                          ::testing::Values (RecoveredModel{"Korvan50", Model::korvan50, "2bd9:0504"},
                                             RecoveredModel{"Korvan100", Model::korvan100, "2bd9:0502"}),
                          [] (const ::testing::TestParamInfo<RecoveredModel>& model)
                          { return std::string (model.param.name); });

namespace
{

/** Another maker's ESP32-S3 board: the module's own USB serial function, alone, straight into the computer. */
std::string plugForeignEspBoard (virtual_device::UsbTestbed& bed, const std::string& parent, int port)
{
    const auto usb = bed.addUsbDevice (parent, port, 0x303A, 0x1001, "USB JTAG/serial debug unit");
    return bed.addSerialPort (usb).devicePath;
}

/** Another maker's device in DFU mode, which dfu-util lists beside ours. */
std::shared_ptr<virtual_device::DfuseDevice> plugForeignDfuDevice (virtual_device::UsbTestbed& bed,
                                                                   const std::string& parent, int port)
{
    virtual_device::DfuseIdentity identity;
    identity.vid = 0x0483;
    identity.pid = 0xDF11;
    identity.manufacturer = "Other Maker";
    identity.product = "DFU in FS Mode";
    identity.serial = "3276386E3331";
    auto device = std::make_shared<virtual_device::DfuseDevice> (identity);
    const auto usb = bed.addUsbDeviceWithModel (parent, port, identity.vid, identity.pid, identity.product,
                                                identity.serial, device->descriptors(), device);
    bed.addInterface (usb, 0, 0xfe, 0x01, 0x02);
    return device;
}

} // namespace

/** Whether the other maker's board is plugged in before ours: the order decides which ESP32-S3 port is listed first,
    so that both orders show a port chosen by its place, not by its turn in the listing. */
class BesideAnotherMakersBoard : public TwoDevices, public ::testing::WithParamInterface<bool>
{
protected:
    template <typename PlugOurs> void plugInTurn (PlugOurs&& plugOurs)
    {
        if (! GetParam())
            plugOurs();
        foreignPort = plugForeignEspBoard (bed, root, 3);
        if (GetParam())
            plugOurs();
    }

    /** The probe and the write of the module went to port, never to the other maker's board. */
    void expectModuleCommandsFor (const std::string& port) const
    {
        const auto esptool = moduleCommandLines();
        EXPECT_EQ (esptool.size(), 2u); // the probe, then the write
        for (const auto& line : esptool)
        {
            EXPECT_NE (line.find (" --port " + port + " "), std::string::npos) << line;
            EXPECT_EQ (line.find (foreignPort), std::string::npos) << line;
        }
    }

    std::string foreignPort;
};

std::string plugOrderName (const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "TheirsFirst" : "OursFirst";
}

TEST_P (BesideAnotherMakersBoard, AKorvanIsUpdatedAndTheOtherMakersDevicesAreNeverWritten)
{
    const auto foreignDfu = plugForeignDfuDevice (bed, root, 4);
    virtual_device::VirtualProduct* korvan = nullptr;
    plugInTurn ([&] { korvan = &plug (Model::korvan50); });
    ASSERT_TRUE (pressThroughKorvanUpdate());

    EXPECT_EQ (korvan->espWrites().size(), 1u);
    EXPECT_TRUE (imageWrittenInto (*korvan));
    // The module is found through the Korvan's hub, not as whichever ESP32-S3 port is listed.
    expectModuleCommandsFor (korvan->espPort());
    EXPECT_EQ (foreignDfu->bytesWritten(), 0u);
    EXPECT_EQ (foreignDfu->leaveRequests(), 0);
    EXPECT_FALSE (loggedSomewhere ("supported devices attached"));
}

TEST_P (BesideAnotherMakersBoard, ALumetHasItsOwnModuleWritten)
{
    virtual_device::VirtualProduct* lumet = nullptr;
    plugInTurn ([&] { lumet = &plug (Model::lumetBryn); });
    ASSERT_TRUE (pressThroughModuleHalf());

    expectModuleCommandsFor (lumet->espPort());
    ASSERT_TRUE (waitUntil ([&] { return ! lumet->espWrites().empty(); }, 60s));
    EXPECT_EQ (lumet->espWrites().size(), 1u);
    EXPECT_FALSE (loggedSomewhere ("supported devices attached"));
}

INSTANTIATE_TEST_SUITE_P (PlugOrders, BesideAnotherMakersBoard, ::testing::Bool(), plugOrderName);

} // namespace flow_test
