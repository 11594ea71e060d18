/*
 * Runs the updater against virtual devices plugged in already in update mode, pressing through its
 * pages as an owner would. Each test sets its options before plugging the device in, then
 * alternates presses with waits for the next page, so that no press lands on a page still
 * changing. Page texts and log lines are checked along the way, and the tool runs and device state
 * at the end show what was really written.
 */
#include "flow/FlowFixture.h"

// A device left in firmware update mode (an update stopped half-way through the MCU write) is found there, and its
// MCU firmware is written again; a device in update mode with an id the updater does not know is never written.

namespace flow_test
{

namespace
{

struct RecoveryCase
{
    const char* name;
    Model model;
    const char* displayName;
    // The whole text of the last page, as it differs by model: the Korvan 50's names version
    // 1.3.0, the Lumet Bryn's names none.
    const char* finishText;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecoveryCase; elsewhere a failure would print the raw bytes of the struct.
void PrintTo (const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class Recovery : public FlowTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

} // namespace

TEST_P (Recovery, ADeviceLeftInUpdateModeGetsItsFirmwareAgain)
{
    const auto& c = GetParam();
    ProductOptions options;
    options.startMode = Mode::dfu;
    auto& device = plug (c.model, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Mode"));
    EXPECT_EQ (page().text.toStdString(), std::string ("Your ") + c.displayName +
                                              " was found in firmware update mode, as an update that did not finish "
                                              "leaves it. Its firmware will be written again (version 1.3.0); the "
                                              "wireless module is left as it is.");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Repair);
    // The images loaded must be those of the plugged model, though it was never seen in normal
    // mode.
    EXPECT_EQ (host->getLoadedImagePrefix(), virtual_device::identityOf (c.model).config->imagePrefix);
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    EXPECT_EQ (page().text, "1.3.0");
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_EQ (page().text.toStdString(), c.finishText);

    EXPECT_TRUE (imageWrittenInto (device));
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    // The DFU command is what sends a device from normal to update mode; this one is there
    // already, so none may be sent.
    EXPECT_EQ (device.dfuCommands(), 0);
    const auto warnings = lines (orn::log::Warn);
    EXPECT_TRUE (std::any_of (warnings.begin(), warnings.end(),
                              [&] (const std::string& l)
                              {
                                  // Compared as a whole line, so a changed word fails the test,
                                  // while other warnings may stand beside it.
                                  return l == std::string (c.displayName) +
                                                  " is in firmware update mode: its MCU version cannot be read there, "
                                                  "so the bundled 1.3.0 is written without the downgrade check; the "
                                                  "wireless module is left as it is";
                              }));
}

// The first field becomes part of the test's name, where GoogleTest allows no spaces; hence
// "Korvan50" beside the display name "Korvan 50".
INSTANTIATE_TEST_SUITE_P (
    Flow, Recovery,
    ::testing::Values (
        RecoveryCase{"Korvan50", Model::korvan50, "Korvan 50",
                     "Firmware updated to version 1.3.0. If the wireless module also needs its update, "
                     "run the updater once more. You can now unplug the USB-C cable, then press \"Quit\" "
                     "to exit."},
        RecoveryCase{"LumetBryn", Model::lumetBryn, "Lumet Bryn",
                     "Firmware updated. If the wireless module also needs its update, run the updater "
                     "once more. You can now unplug the USB-C cable, then press \"Quit\" to exit."}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (FlowTest, AFailedRecoveryWriteOffersRetry)
{
    ProductOptions options;
    options.startMode = Mode::dfu;
    // The third download, the one after Retry, is the first that can succeed.
    options.dfuFaults.stalledDownloads = 2; // both runs of the first write
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (pressToTheRecoveryWrite());
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().toast, "Failed to update firmware!");
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    // A Korvan 50 plugged in without a version of its own starts on 1.2.0, so 1.3.0 here can only
    // come from the write.
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
}

TEST_F (FlowTest, ADeviceInUpdateModeWithAnUnknownIdIsNeverWritten)
{
    // The maker's vendor id, but a DFU-mode product id of no model of the table.
    bed.addUsbDevice (bed.addHub (desk, 7), 1, product::kMakerVendorId, 0x0599, "Unknown DFU device");
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E001: Cannot detect wireless module"));
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
    // The recovery's warning contains this phrase, so its absence shows that the recovery was not
    // entered.
    EXPECT_FALSE (loggedSomewhere ("firmware update mode"));
}

} // namespace flow_test
