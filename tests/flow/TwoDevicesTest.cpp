// Two devices of one model attached at once: a run writes the module and the MCU of the device that identified
// the model (its Bluetooth-audio or USB-audio function is listed first) and nothing of the other, however the two
// are plugged in and in whichever order their ports were listed.

#include "flow/FlowFixture.h"

namespace flow_test
{

namespace
{

/** Where a product is plugged in: straight into a root port, into a port of the desk hub (1-2), or into a port of
    a hub plugged into the desk hub (1-2.4). */
struct Place
{
    enum Parent
    {
        root,
        desk,
        deskHub
    } parent;
    int port;
};

struct Layout
{
    const char* name;
    Place identified; // its sysfs name sorts first, so its audio function is listed first
    Place other;
    bool otherPluggedFirst; // then the other's ports get the lower tty numbers and are listed first
};

void PrintTo (const Layout& layout, std::ostream* out)
{
    *out << layout.name << (layout.otherPluggedFirst ? ", other plugged first" : ", identified plugged first");
}

std::string layoutName (const ::testing::TestParamInfo<Layout>& info)
{
    return std::string (info.param.name) + (info.param.otherPluggedFirst ? "_OtherPluggedFirst" : "_IdentifiedFirst");
}

std::string plugOrderName (const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "OtherPluggedFirst" : "IdentifiedFirst";
}

const std::string kModuleImage = "Resources/Images/korvan-50/ESP32bin/esp32-fw.bin";

class TwoDevices : public FlowTest
{
protected:
    virtual_device::VirtualProduct& plugAt (const Place& place, Model model, ProductOptions options = {})
    {
        if (place.parent == Place::deskHub && deskHub.empty())
            deskHub = bed.addHub (desk, 4);
        const auto& parent = place.parent == Place::root ? root : place.parent == Place::desk ? desk : deskHub;
        return plugInto (parent, place.port, model, std::move (options));
    }

    /** The two products, identified first, plugged in the order the layout gives. */
    std::pair<virtual_device::VirtualProduct*, virtual_device::VirtualProduct*>
    plugBoth (const Layout& layout, Model model, ProductOptions otherOptions = {})
    {
        if (layout.otherPluggedFirst)
        {
            auto* other = &plugAt (layout.other, model, otherOptions);
            return {&plugAt (layout.identified, model), other};
        }
        auto* identified = &plugAt (layout.identified, model);
        return {identified, &plugAt (layout.other, model, otherOptions)};
    }

    std::string deskHub;

    std::string contents (const char* path) const
    {
        return bundle::getContentsFolder().getChildFile (path).getFullPathName().toStdString();
    }
};

class TwoKorvans : public TwoDevices, public ::testing::WithParamInterface<Layout>
{
};

} // namespace

TEST_P (TwoKorvans, OnlyTheIdentifiedDeviceIsWritten)
{
    const auto [identified, other] = plugBoth (GetParam(), Model::korvan50);
    ASSERT_TRUE (pressThroughKorvanUpdate());

    EXPECT_EQ (identified->espWrites(), std::vector<std::string>{contents (kModuleImage.c_str())});
    EXPECT_EQ (identified->dfuCommands(), 1);
    EXPECT_TRUE (imageWrittenInto (*identified));
    EXPECT_TRUE (identified->waitForMode (Mode::normal, 60s));
    EXPECT_EQ (identified->mcuVersion(), "1.3.0");

    EXPECT_TRUE (other->espWrites().empty());
    EXPECT_EQ (other->dfuCommands(), 0);
    EXPECT_FALSE (other->dfuReport().deviceAppeared);
    EXPECT_EQ (other->mode(), Mode::normal);
    EXPECT_EQ (other->mcuVersion(), "1.2.0");
    EXPECT_TRUE (lines (orn::log::Error).empty());
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, TwoKorvans,
    ::testing::Values (Layout{"BothDirect", {Place::root, 3}, {Place::root, 4}, false},
                       Layout{"BothDirect", {Place::root, 3}, {Place::root, 4}, true},
                       Layout{"BothBehindAHub", {Place::desk, 1}, {Place::desk, 2}, false},
                       Layout{"BothBehindAHub", {Place::desk, 1}, {Place::desk, 2}, true},
                       Layout{"BothBehindTwoHubs", {Place::deskHub, 1}, {Place::deskHub, 2}, false},
                       Layout{"BothBehindTwoHubs", {Place::deskHub, 1}, {Place::deskHub, 2}, true},
                       Layout{"DirectIdentified", {Place::root, 1}, {Place::desk, 1}, false},
                       Layout{"DirectIdentified", {Place::root, 1}, {Place::desk, 1}, true},
                       Layout{"BehindAHubIdentified", {Place::desk, 1}, {Place::root, 3}, false},
                       Layout{"BehindAHubIdentified", {Place::desk, 1}, {Place::root, 3}, true}),
    layoutName);

using TwoDevicesFlow = TwoDevices;

TEST_F (TwoDevicesFlow, AnotherDeviceAlreadyInDfuModeIsNotWritten)
{
    // A device of the same model left in DFU mode, plugged first: dfu-util lists two devices with one id.
    ProductOptions inDfuMode;
    inDfuMode.startMode = Mode::dfu;
    const auto [identified, other] =
        plugBoth ({"", {Place::root, 3}, {Place::desk, 1}, true}, Model::korvan50, inDfuMode);
    ASSERT_TRUE (pressThroughKorvanUpdate());

    EXPECT_TRUE (imageWrittenInto (*identified));
    EXPECT_EQ (other->dfuReport().bytesWritten, 0u);
    EXPECT_EQ (other->mode(), Mode::dfu);
    const auto writes = commandLinesOf ("dfu-util");
    ASSERT_FALSE (writes.empty());
    EXPECT_NE (writes.back().find (" -d ,2bd9:0504 -p 1-3.1 -s "), std::string::npos) << writes.back();
}

TEST_F (TwoDevicesFlow, RecoveryReadsBackOnlyTheDeviceItWrote)
{
    // A Korvan found in update mode is written again; a second Korvan, already running the bundled version, is
    // plugged in while the first is being recovered. The first never comes back: the second's version is no
    // evidence that the first took its image.
    ProductOptions inDfuMode;
    inDfuMode.startMode = Mode::dfu;
    inDfuMode.afterLeave = ProductOptions::AfterLeave::staysAway;
    seams->verifyLimit = 1000ms;
    auto& recovered = plugAt ({Place::desk, 1}, Model::korvan50, inDfuMode);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Mode"));
    ProductOptions current;
    current.mcuVersion = "1.3.0";
    auto& bystander = plugAt ({Place::root, 3}, Model::korvan50, current);
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));

    EXPECT_EQ (page().text.toStdString(), "Firmware updated. If the wireless module also needs its update, run the "
                                          "updater once more. You can now unplug the USB-C cable, then press "
                                          "\"Quit\" to exit.");
    EXPECT_TRUE (imageWrittenInto (recovered));
    EXPECT_EQ (bystander.dfuCommands(), 0);
    EXPECT_EQ (bystander.mode(), Mode::normal);
    EXPECT_TRUE (
        logged (orn::log::Warn, "MCU version could not be confirmed: the device did not come back in normal mode"));
    const auto writes = commandLinesOf ("dfu-util");
    ASSERT_FALSE (writes.empty());
    EXPECT_NE (writes.back().find (" -p 1-2.1.1 -s "), std::string::npos) << writes.back();
}

TEST_F (TwoDevicesFlow, ALumetsUpdateModeIsAwaitedAtItsOwnPlaceWhileAnotherIsListed)
{
    // Another Lumet Bryn already waits in update mode straight on the computer; the identified one, behind the desk
    // hub, is put into update mode by its owner only after pressing Next on the page that describes it. Until
    // then the run keeps waiting, although the DFU tool lists a device of the model.
    ProductOptions inDfuMode;
    inDfuMode.startMode = Mode::dfu;
    auto& other = plugAt ({Place::root, 3}, Model::lumetBryn, inDfuMode);
    auto& identified = plugAt ({Place::desk, 1}, Model::lumetBryn);
    ASSERT_TRUE (pressThroughModuleHalf());
    press();
    ASSERT_TRUE (waitForStartPage ("Enter Firmware Update Mode"));
    press(); // before the buttons are held

    ASSERT_TRUE (waitUntil (
        [&] {
            return (page().text == "Checking the firmware ..." && dfuListings() >= 2) ||
                   page().kind == Page::Kind::Info;
        }));
    EXPECT_EQ (page().kind, Page::Kind::Check) << "the other device's update mode was taken for the identified one's";
    identified.enterDfuByButtons();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));

    EXPECT_TRUE (imageWrittenInto (identified));
    EXPECT_EQ (other.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (other.leaveRequests(), 0);
    EXPECT_EQ (other.mode(), Mode::dfu);
    const auto writes = commandLinesOf ("dfu-util");
    ASSERT_FALSE (writes.empty());
    EXPECT_NE (writes.back().find (" -d ,2bd9:0232 -p 1-2.1.1 -s "), std::string::npos) << writes.back();
}

TEST_F (TwoDevicesFlow, ARecoveredKorvan100IsReadBackAtItsOwnPlace)
{
    // As the Korvan 50 above, for the other Korvan, whose update mode has its own id, plugged straight into the
    // computer; the bystander, running the bundled version already, is behind the desk hub.
    ProductOptions inDfuMode;
    inDfuMode.startMode = Mode::dfu;
    inDfuMode.afterLeave = ProductOptions::AfterLeave::staysAway;
    seams->verifyLimit = 1000ms;
    auto& recovered = plugAt ({Place::root, 4}, Model::korvan100, inDfuMode);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Mode"));
    EXPECT_TRUE (logged (orn::log::Info, "Product detected in firmware update mode: Korvan 100 (2BD9:0502)"));
    ProductOptions current;
    current.mcuVersion = "1.3.0";
    auto& bystander = plugAt ({Place::desk, 3}, Model::korvan100, current);
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));

    EXPECT_EQ (page().text.toStdString(), "Firmware updated. If the wireless module also needs its update, run the "
                                          "updater once more. You can now unplug the USB-C cable, then press "
                                          "\"Quit\" to exit.");
    EXPECT_TRUE (imageWrittenInto (recovered));
    EXPECT_EQ (bystander.dfuCommands(), 0);
    EXPECT_EQ (bystander.mode(), Mode::normal);
    EXPECT_FALSE (loggedSomewhere ("MCU version after the update"));
    const auto writes = commandLinesOf ("dfu-util");
    ASSERT_FALSE (writes.empty());
    EXPECT_NE (writes.back().find (" -d ,2bd9:0502 -p 1-4.1 -s "), std::string::npos) << writes.back();
}

class TwoLumets : public TwoDevices, public ::testing::WithParamInterface<bool>
{
};

TEST_P (TwoLumets, TheIdentifiedModuleIsWrittenThroughItsPort)
{
    const bool otherPluggedFirst = GetParam();
    const auto [identified, other] =
        plugBoth ({"", {Place::desk, 1}, {Place::desk, 2}, otherPluggedFirst}, Model::lumetBryn);
    ASSERT_TRUE (pressThroughModuleHalf());

    const auto esptool = moduleCommandLines();
    ASSERT_EQ (esptool.size(), 2u); // the probe, then the write
    for (const auto& line : esptool)
        EXPECT_NE (line.find (" --port " + identified->espPort() + " "), std::string::npos) << line;
    // The products learn of the write from the stand-in's event a moment later.
    ASSERT_TRUE (waitUntil ([&] { return ! identified->espWrites().empty() || ! other->espWrites().empty(); }));
    EXPECT_EQ (identified->espWrites(),
               std::vector<std::string>{contents ("Resources/Images/lumet-bryn/ESP32bin/esp32-fw.bin")});
    EXPECT_TRUE (other->espWrites().empty());
}

INSTANTIATE_TEST_SUITE_P (PlugOrders, TwoLumets, ::testing::Bool(), plugOrderName);

} // namespace flow_test
