#include "flow/FlowFixture.h"

namespace flow_test
{

namespace
{

using Faults = FlowTest;

const std::string kNotDetectedHint =
    "The device was not detected. Use a known-good USB data cable connected directly to the computer (avoid USB "
    "hubs or docks), restart the device and re-enter update mode (hold the power and pair buttons until the power "
    "LED breathes white), then try again.";

} // namespace

TEST_F (Faults, EspToolKilledDuringTheWriteEndsWithE003)
{
    // The probe succeeds; both runs of the write are killed half-way (SIGKILL) without a word of their own.
    scenario.write ("step-ms=1\nesptool=success,killed\n");
    auto& device = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    // Nothing in the output names a cause, so the page carries no hint.
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E003: Failed to update wireless module"));
    EXPECT_EQ (page().toast, "Failed to update wireless module!");
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Warning);
    EXPECT_EQ (scenario.runs ("esptool"), 3);
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 2u);
    // The killed runs got as far as the write, never to its end.
    EXPECT_TRUE (loggedSomewhere ("Writing at 0x"));
    EXPECT_FALSE (loggedSomewhere ("Leaving..."));
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (dfuDownloads(), 0u);
}

TEST_F (Faults, DfuToolFailingAfterItsSuccessMarkerCountsAsSuccess)
{
    // The device resets at once after the leave request: the tool prints its marker, then exits 74.
    product::detail::g_detectedConfig = &product::getKorvan50Config();
    ProductOptions options;
    options.dfuFaults.resetAtLeave = true;
    auto& device = plug (Model::korvan50, options);
    startIn<StartUpdateFwState>();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_EQ (page().buttonText, "Quit");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Ok);
    EXPECT_EQ (page().toast, "");
    // One run: the marker decides, the exit status plays no part and there is no second run.
    EXPECT_EQ (dfuDownloads(), 1u);
    EXPECT_TRUE (loggedSomewhere ("File downloaded successfully"));
    EXPECT_TRUE (loggedSomewhere ("dfu-util: Error during download get_status"));
    EXPECT_TRUE (device.waitForMode (Mode::normal, 10s));
    EXPECT_EQ (device.leaveRequests(), 1);
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
    EXPECT_TRUE (imageWrittenInto (device));
}

TEST_F (Faults, DfuDeviceGoneDuringTheDownloadEndsWithE006)
{
    // Pulled from the bus after 20000 of the image's bytes.
    product::detail::g_detectedConfig = &product::getKorvan50Config();
    ProductOptions options;
    options.dfuFaults.goneAfterBytes = 20000;
    auto& device = plug (Model::korvan50, options);
    startIn<StartUpdateFwState>();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody (kNotDetectedHint, "E006: Failed to update firmware"));
    EXPECT_EQ (page().toast, "Failed to update firmware!");
    EXPECT_EQ (page().buttonText, "Retry");
    // The second run finds no device.
    EXPECT_EQ (dfuDownloads(), 2u);
    EXPECT_TRUE (
        loggedSomewhere ("dfu-util: dfuse_download: libusb_control_transfer returned -4 (LIBUSB_ERROR_NO_DEVICE)"));
    EXPECT_TRUE (loggedSomewhere ("dfu-util: Error during download"));
    EXPECT_TRUE (loggedSomewhere ("dfu-util: No DFU capable USB device available"));
    EXPECT_FALSE (loggedSomewhere ("File downloaded successfully"));
    EXPECT_EQ (device.leaveRequests(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.2.0");
    EXPECT_EQ (device.mode(), Mode::off);
    EXPECT_TRUE (device.dfuReport().protocolErrors.empty());
}

TEST_F (Faults, TwoKorvansAttachedUpdatesOneOfThem)
{
    // Two Korvan 50 below different hubs. The model comes from the Bluetooth-audio function; the command port
    // and the module's port are then picked below the hub of that function, so one device is updated whole.
    auto& first = plug (Model::korvan50);
    desk = bed.addHub (root, 3);
    auto& second = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_TRUE (logged (orn::log::Info, "Product detected by BT Audio PID: Korvan 50 (PID=0x0503)"));

    // Exactly one device was switched to DFU mode and written; the other was left alone.
    ASSERT_EQ (first.dfuCommands() + second.dfuCommands(), 1);
    auto& updated = first.dfuCommands() == 1 ? first : second;
    auto& untouched = first.dfuCommands() == 1 ? second : first;
    EXPECT_TRUE (updated.waitForMode (Mode::normal, 10s));
    EXPECT_EQ (updated.mcuVersion(), "1.3.0");
    EXPECT_EQ (updated.leaveRequests(), 1);
    EXPECT_TRUE (imageWrittenInto (updated));
    EXPECT_EQ (untouched.mode(), Mode::normal);
    EXPECT_EQ (untouched.mcuVersion(), "1.2.0");
    EXPECT_EQ (untouched.leaveRequests(), 0);

    // The module written is the one of the device whose MCU was written.
    const auto esptool = commandLinesOf ("esptool");
    ASSERT_EQ (esptool.size(), 2u);
    EXPECT_NE (esptool[1].find ("--port " + updated.espPort() + " "), std::string::npos) << esptool[1];
}

class GarbledVersionAnswer : public FlowTest, public ::testing::WithParamInterface<virtual_device::Fault>
{
};

TEST_P (GarbledVersionAnswer, SkipsTheDowngradeCheckAndGoesOn)
{
    // The device runs a newer firmware than the image (a downgrade), but its answer cannot be read: without a
    // version there is no downgrade check, and the module is written.
    ProductOptions options;
    options.mcuVersion = "1.10";
    options.queryFault = GetParam();
    options.dfuCommandFault = virtual_device::Fault::none;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_FALSE (loggedSomewhere ("MCU downgrade detected"));
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 1u);

    // The firmware half needs the version too: it stops with E002 before anything is sent to the MCU.
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (text::english::kConnectHint, "E002: Cannot detect the device via USB"));
    EXPECT_EQ (page().toast, "Cannot detect the device via USB!");
    EXPECT_TRUE (logged (orn::log::Warn, "CDC: failed to query MCU version"));
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.10");
    EXPECT_EQ (dfuDownloads(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Faults, GarbledVersionAnswer,
                          ::testing::Values (virtual_device::Fault::badChecksum, virtual_device::Fault::wrongType),
                          [] (const auto& testInfo)
                          {
                              return testInfo.param == virtual_device::Fault::badChecksum ? std::string ("BadChecksum")
                                                                                          : std::string ("WrongType");
                          });

} // namespace flow_test
