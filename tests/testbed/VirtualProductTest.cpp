/*
 * Drives a simulated product through its modes and checks it from two sides: the product's own
 * account of its mode, ports and received requests, and what the updater's USB and serial queries
 * find on the bus. Products sit on the desk hub, enter DFU mode by buttons or by command, and
 * return through a line in the tools' events file. Mode changes take time, so the tests wait for a
 * mode before they query the bus. The scenario test needs no bus and checks how names select a
 * model and a fault.
 */
#include "testbed/TestbedFixture.h"

#include <filesystem>
#include <fstream>

#include "virtual/device/ProductScenarios.h"
#include "virtual/device/VirtualProduct.h"

using namespace std::chrono_literals;
using virtual_device::Mode;
using virtual_device::Model;
using virtual_device::ProductOptions;
using virtual_device::VirtualProduct;

namespace
{

using VirtualProductTest = testing_support::TestbedTest;

// Short delays keep the tests quick, and DfuFaults relies on them: they add up to 70 ms, well
// within the 300 ms it waits for a mode that must not come. With longer delays those checks could
// pass merely because the change was still under way.
ProductOptions fast()
{
    ProductOptions options;
    options.timing = {10ms, 30ms, 30ms};
    return options;
}

// Single-id form of usb::anyDevicePresent, which takes a list of product ids.
bool present (std::uint16_t vid, std::uint16_t pid)
{
    const std::uint16_t pids[] = {pid};
    return usb::anyDevicePresent (vid, pids);
}

} // namespace

TEST_F (VirtualProductTest, EachModelShowsItsFunctionsPerMode)
{
    struct Case
    {
        Model model;
        // Without a value the model has no command port, so the row expects both an unsuccessful
        // product id query and an empty port name.
        std::optional<std::uint16_t> commandPid;
        std::optional<std::uint16_t> btAudioPid;
        std::optional<ProductConfig::UsbId> usbAudio;
        ProductConfig::UsbId dfu;
    };
    const Case cases[] = {
        {Model::korvan50, 0x0507, 0x0503, std::nullopt, {0x2BD9, 0x0504}},
        {Model::korvan100, 0x0506, 0x0501, std::nullopt, {0x2BD9, 0x0502}},
        {Model::lumetVanta, std::nullopt, std::nullopt, ProductConfig::UsbId{0x0D8C, 0x0033}, {0x2BD9, 0x0222}},
        {Model::lumetBryn, std::nullopt, std::nullopt, ProductConfig::UsbId{0x2BD9, 0x0231}, {0x2BD9, 0x0232}},
        {Model::lumetCorvo, std::nullopt, std::nullopt, ProductConfig::UsbId{0x2BD9, 0x0251}, {0x2BD9, 0x0252}},
    };
    int port = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (virtual_device::identityOf (c.model).config->slug);
        VirtualProduct device (bed, desk, port++, c.model, fast());
        ASSERT_EQ (device.mode(), Mode::normal);
        EXPECT_EQ (usb::findBtAudioPid (0x2BD9), c.btAudioPid);
        EXPECT_EQ (usb::findLumetAudioId(), c.usbAudio);
        // The target stays the fixture's default for every row, yet the Korvan 100 row expects
        // 0x0506: the query answers for the family, not for a single model.
        EXPECT_EQ (cdc::getDeviceProductId (*targetModel), c.commandPid);
        EXPECT_EQ (device.commandPort().empty(), ! c.commandPid.has_value());
        EXPECT_TRUE (usb::anyDeviceWithVid (0x303A));
        EXPECT_FALSE (present (c.dfu.vid, c.dfu.pid));

        // The buttons work for every row, while the DFU command needs a command port, which the
        // Lumet models lack.
        device.enterDfuByButtons();
        ASSERT_TRUE (device.waitForMode (Mode::dfu, 60s));
        EXPECT_TRUE (present (c.dfu.vid, c.dfu.pid));
        EXPECT_TRUE (usb::anyDeviceWithVid (0x303A)); // the module stays powered
        EXPECT_EQ (usb::findBtAudioPid (0x2BD9), std::nullopt);
        EXPECT_EQ (usb::findLumetAudioId(), std::nullopt);
        EXPECT_EQ (cdc::getDeviceProductId (*targetModel), std::nullopt);

        // Switching off takes the module away as well, unlike the change to DFU mode. The bus has
        // to be clear here, since the next row's queries would otherwise find this product too.
        device.powerOff();
        EXPECT_FALSE (usb::anyDeviceWithVid (0x303A));
        EXPECT_FALSE (present (c.dfu.vid, c.dfu.pid));
    }
}

TEST_F (VirtualProductTest, DfuCommandSwitchesModesAndLeaveRequestReturnsWithTheWrittenVersion)
{
    // The stand-in dfu-util's signal, written by hand: the image's version file lies beside it.
    virtual_device::ToolScenario scenario;
    // The product learns the written version from version.txt in the folder of the image named by
    // the leave request. This test writes no .bin file; the paths in the requests serve only to
    // lead to that folder.
    const auto imageFolder = std::filesystem::path (scenario.path()).parent_path() / "image";
    std::filesystem::create_directory (imageFolder);
    std::ofstream (imageFolder / "version.txt") << "1.4.2\n";

    auto options = fast();
    options.toolEventsFile = scenario.eventsPath();
    options.mcuVersion = "1.1.0";
    VirtualProduct device (bed, desk, 1, Model::korvan50, options);
    // Kept because the product comes back under a different port name after DFU mode.
    const auto firstPort = device.commandPort();
    EXPECT_EQ (cdc::getMcuVersion (target()).value(), "1.1.0");

    // These calls return an error or nothing, so nullopt means the command was acknowledged.
    EXPECT_EQ (cdc::enterDfuMode (target()), std::nullopt);
    ASSERT_TRUE (device.waitForMode (Mode::dfu, 60s));
    EXPECT_EQ (device.dfuCommands(), 1);
    EXPECT_TRUE (present (0x2BD9, 0x0504));

    // Another device's leave request does nothing to this one.
    std::ofstream (scenario.eventsPath(), std::ios::app)
        << "leave 2bd9:0232 " << (imageFolder / "x.bin").string() << "\nleave 2bd9:0504 "
        << (imageFolder / "mcu-fw.bin").string() << "\n";
    // Both lines are written before the wait. The first carries Lumet Bryn's DFU id, so the count
    // of one below shows that only the 2bd9:0504 line was taken as this product's.
    ASSERT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.leaveRequests(), 1);
    EXPECT_FALSE (present (0x2BD9, 0x0504));
    // Back under a new port name, answering with the written version.
    EXPECT_NE (device.commandPort(), firstPort);
    // The query finds the port through the target, not a stored name, so it still works after the
    // rename. The answer went from 1.1.0 to the 1.4.2 in version.txt.
    EXPECT_EQ (cdc::getMcuVersion (target()).value(), "1.4.2");
    EXPECT_EQ (device.mcuVersion(), "1.4.2");
}

TEST_F (VirtualProductTest, DfuFaults)
{
    {
        // No acknowledgement: the MCU stays in normal mode.
        auto options = fast();
        options.dfuCommandFault = virtual_device::Fault::silence;
        VirtualProduct device (bed, desk, 1, Model::korvan50, options);
        EXPECT_NE (cdc::enterDfuMode (target()), std::nullopt);
        // A wait that has to run out: the failed command must not cause a late mode change either.
        EXPECT_FALSE (device.waitForMode (Mode::dfu, 300ms));
        EXPECT_EQ (device.mode(), Mode::normal);
        // The silence covers the DFU command alone; the port still answers a version query. 1.2.0
        // is what a product reports when the options set no version.
        EXPECT_EQ (cdc::getMcuVersion (target()).value(), "1.2.0");
        // Gone before the next product arrives, so the module check at the end of the next block
        // cannot be met by this one's module.
        device.powerOff();
    }
    {
        // The device leaves normal mode but never shows up in DFU mode; its module stays.
        auto options = fast();
        options.dfuDeviceAppears = false;
        VirtualProduct device (bed, desk, 2, Model::korvan100, options);
        // Success here means only that the command was accepted. Whether a DFU device then appears
        // has to be checked separately, as the rest of this block shows.
        EXPECT_EQ (cdc::enterDfuMode (target()), std::nullopt);
        ASSERT_TRUE (device.waitForMode (Mode::resetting, 60s));
        EXPECT_FALSE (device.waitForMode (Mode::dfu, 300ms));
        EXPECT_FALSE (present (0x2BD9, 0x0502));
        EXPECT_TRUE (usb::anyDeviceWithVid (0x303A));
    }
}

// The MCU stays attached throughout while only the module comes and goes. The port query must
// follow the bus at each call, so an answer kept from an earlier call would fail here.
TEST_F (VirtualProductTest, ModuleArrivesLate)
{
    auto options = fast();
    options.withEsp = false;
    VirtualProduct device (bed, desk, 1, Model::korvan50, options);
    EXPECT_EQ (cdc::getEspPort (target()), std::nullopt);
    device.attachEsp();
    EXPECT_EQ (cdc::getEspPort (target()), device.espPort());
    device.detachEsp();
    EXPECT_EQ (cdc::getEspPort (target()), std::nullopt);
}

TEST (ProductScenarios, NamesChooseModelAndFault)
{
    const auto names = virtual_device::scenarioNames();
    for (const auto& name : names)
        EXPECT_TRUE (virtual_device::findScenario (name).has_value()) << name;
    EXPECT_NE (std::find (names.begin(), names.end(), "lumet-bryn/dfu-busy"), names.end());
    // Command-port faults exist only for the Korvan family.
    EXPECT_EQ (std::find (names.begin(), names.end(), "lumet-bryn/mcu-newer"), names.end());
    // Lookup refuses the same combination that the list leaves out, so a fault cannot be requested
    // for a model that has no port to show it on.
    EXPECT_FALSE (virtual_device::findScenario ("lumet-bryn/mcu-newer"));
    EXPECT_FALSE (virtual_device::findScenario ("korvan-50/unknown"));
    // Names must match in full; the beginning of korvan-50 or korvan-100 is not enough.
    EXPECT_FALSE (virtual_device::findScenario ("korvan"));

    const auto plain = virtual_device::findScenario ("korvan-100");
    ASSERT_TRUE (plain);
    EXPECT_EQ (plain->model, Model::korvan100);
    EXPECT_EQ (plain->toolScenario, "");

    const auto noEsp = virtual_device::findScenario ("lumet-vanta/no-esp");
    ASSERT_TRUE (noEsp);
    EXPECT_EQ (noEsp->model, Model::lumetVanta);
    // This fault is a product option, the same switch ModuleArrivesLate sets by hand.
    EXPECT_FALSE (noEsp->options.withEsp);

    // DFU faults are the device's own: the real dfu-util meets them.
    const auto busy = virtual_device::findScenario ("korvan-50/dfu-busy");
    ASSERT_TRUE (busy);
    EXPECT_EQ (busy->toolScenario, "");
    // Only a lower bound is fixed, so the exact number can change as long as it stays above 100.
    EXPECT_GT (busy->options.dfuFaults.busyClaims, 100);

    const auto esptoolBusy = virtual_device::findScenario ("korvan-50/esptool-busy");
    ASSERT_TRUE (esptoolBusy);
    // The esptool fault travels as text for the tools' scenario instead of as a product option,
    // and it is compared whole, line end included.
    EXPECT_EQ (esptoolBusy->toolScenario, "esptool=success,busy\n");
}
