#include "flow/FlowFixture.h"

// What an updater must never do, tried as an owner would run into it: write an older MCU image because the
// version answer came late, write one model's images to another model, or call a run a success without the
// device saying so.

namespace flow_test
{

namespace
{

using Safety = FlowTest;

constexpr const char* kE007 =
    "E007: Device firmware is newer than this updater. Please download the latest Firmware Updater";

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

} // namespace

TEST_F (Safety, ALateFirstVersionAnswerStillStopsADowngradeBeforeAnythingIsWritten)
{
    // Just after plug-in the command port answers its first query only after the read time-out; later ones on
    // time. Its MCU is newer than the bundled 1.3.0.
    ProductOptions options;
    options.mcuVersion = "1.10";
    options.lateVersionAnswers = 1;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody ("", kE007));
    EXPECT_EQ (page().buttonText, "Quit");
    EXPECT_TRUE (logged (orn::log::Info, "MCU version query retry 1/15 (command port settling)"));
    EXPECT_TRUE (logged (orn::log::Warn, "MCU downgrade detected; aborting before ESP32 update"));
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.10");
}

struct GateCase
{
    const char* name;
    const char* deviceVersion;
    bool refused;
};

void PrintTo (const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareHalfGate : public FlowTest, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P (FirmwareHalfGate, TheVersionJustReadDecidesBeforeTheDfuCommand)
{
    // Started at the firmware half, as after a first half that could not read the version: the version read
    // there is gated against the bundled 1.3.0 before anything is sent.
    ProductOptions options;
    options.mcuVersion = GetParam().deviceVersion;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    if (GetParam().refused)
    {
        ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
        EXPECT_EQ (page().text.toStdString(), failureBody ("", kE007));
        EXPECT_EQ (page().buttonText, "Quit");
        EXPECT_TRUE (logged (orn::log::Warn, "MCU downgrade detected; aborting before entering firmware update mode"));
        EXPECT_EQ (device.dfuCommands(), 0);
        EXPECT_EQ (scenario.runs ("dfu-util"), 0);
        EXPECT_EQ (device.mode(), Mode::normal);
    }
    else
    {
        ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
        EXPECT_EQ (device.dfuCommands(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P (Safety, FirmwareHalfGate,
                          ::testing::Values (GateCase{"Older", "1.2.9", false}, GateCase{"Equal", "1.3.0", false},
                                             GateCase{"EqualShort", "1.3", false},
                                             GateCase{"NewerPatch", "1.3.0.1", true},
                                             GateCase{"NewerMinor", "1.10", true}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (Safety, AnotherModelAtRetryIsUpdatedAsThatModel)
{
    // The first write of the module fails (the tool and its one retry); the owner swaps the Korvan 50 for a
    // Korvan 100 and presses Retry.
    scenario.write ("step-ms=1\nesptool=success,stops,stops,success\n");
    auto& first = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    unplug (first);
    auto& second = plug (Model::korvan100);

    press(); // Retry: the info page of the first attempt
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press(); // the attached device is not the prepared one: prepared again, as a Korvan 100
    ASSERT_TRUE (waitUntil ([&] { return page().kind == Page::Kind::Check; }));
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_TRUE (logged (orn::log::Info, "Connected model changed from Korvan 50 to Korvan 100"));
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    EXPECT_EQ (page().text, "Make sure your Korvan 100 is powered on and connected via USB-C.");
    EXPECT_EQ (host->getLoadedImagePrefix(), "korvan");
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));

    // Every write after the swap used the Korvan 100's images.
    const auto writes = [&]
    {
        std::vector<std::string> found;
        for (const auto& line : commandLinesOf ("esptool"))
            if (contains (line, " write_flash "))
                found.push_back (line);
        return found;
    }();
    ASSERT_EQ (writes.size(), 3u); // two failed runs before the swap, one after it
    EXPECT_TRUE (contains (writes[0], "/korvan-50/ESP32bin/esp32-fw.bin"));
    EXPECT_TRUE (contains (writes[1], "/korvan-50/ESP32bin/esp32-fw.bin"));
    EXPECT_TRUE (contains (writes[2], "/korvan-100/ESP32bin/esp32-fw.bin"));
    EXPECT_FALSE (contains (writes[2], "/korvan-50/"));
    const auto downloads = commandLinesOf ("dfu-util");
    ASSERT_FALSE (downloads.empty());
    EXPECT_TRUE (contains (downloads.back(), "-d ,2bd9:0502 "));
    EXPECT_TRUE (contains (downloads.back(), "/korvan-100/mcu-fw.bin"));
    EXPECT_TRUE (imageWrittenInto (second));
}

struct SwapCase
{
    const char* name;
    Model first;
    Model second;
    const char* warning; // the line that names the swap
};

void PrintTo (const SwapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwapBetweenHalves : public FlowTest, public ::testing::WithParamInterface<SwapCase>
{
};

TEST_P (SwapBetweenHalves, EndsOnTheWrongModelPageWithNothingMoreWritten)
{
    const auto& c = GetParam();
    auto& first = plug (c.first);
    ASSERT_TRUE (pressThroughModuleHalf());
    const auto firstName = virtual_device::identityOf (c.first).config->displayName;

    // Between the halves another model takes the first one's place.
    unplug (first);
    auto& second = plug (c.second);
    press();
    if (! virtual_device::identityOf (c.first).isKorvan())
    {
        ASSERT_TRUE (waitForStartPage ("Enter Firmware Update Mode"));
        second.enterDfuByButtons();
        ASSERT_TRUE (second.waitForMode (Mode::dfu, 60s));
        press();
    }
    ASSERT_TRUE (waitForStartPage ("Unsupported Device"));
    EXPECT_EQ (page().text.toStdString(), "The connected device is not a recognized " + firstName +
                                              " model. Please disconnect and reconnect your device, then try again.");
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_TRUE (logged (orn::log::Warn, c.warning));
    EXPECT_EQ (second.dfuCommands(), 0);
    EXPECT_EQ (dfuDownloads(), 0u);
    EXPECT_EQ (second.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (second.leaveRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Safety, SwapBetweenHalves,
    ::testing::Values (SwapCase{"Korvan", Model::korvan50, Model::korvan100,
                                "CDC: attached device is Korvan 100, not the Korvan 50 this run updates"},
                       SwapCase{"Lumet", Model::lumetBryn, Model::lumetCorvo,
                                "Lumet CORVO found in firmware update mode, not the Lumet Bryn this run updates"}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (Safety, AnotherModelAtTheWritesRetryIsNotWritten)
{
    // Both runs of the first write fail; the owner then swaps the Korvan 50 for a Korvan 100, itself in update
    // mode, and presses Retry and then the update button on the page that follows.
    ProductOptions failing;
    failing.startMode = Mode::dfu;
    failing.dfuFaults.stalledDownloads = 2;
    auto& first = plug (Model::korvan50, failing);
    ASSERT_TRUE (pressToTheRecoveryWrite());
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    const auto downloadsBefore = dfuDownloads();

    unplug (first);
    ProductOptions inDfuMode;
    inDfuMode.startMode = Mode::dfu;
    auto& second = plug (Model::korvan100, inDfuMode);
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Unsupported Device"));
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (dfuDownloads(), downloadsBefore);
    EXPECT_EQ (second.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (second.leaveRequests(), 0);
}

TEST_F (Safety, AKorvan100BackOnAnOlderVersionThanWrittenIsNoSuccess)
{
    // The other Korvan, with a version one field longer than the image's: it comes back running the version it had.
    ProductOptions options;
    options.mcuVersion = "1.2.9.9";
    options.afterLeave = ProductOptions::AfterLeave::oldFirmware;
    auto& device = plug (Model::korvan100, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan100Config()));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               "The device still reports its old firmware after the update. Keep it connected and run the firmware "
               "update again.\n\n" +
                   std::string (kTrySentence) + "\n\nE006: Failed to update firmware");
    EXPECT_EQ (page().toast, "Failed to update firmware!");
    EXPECT_TRUE (logged (orn::log::Error, "MCU reports version 1.2.9.9 after the update, not the written 1.3.0"));
    EXPECT_FALSE (loggedSomewhere ("MCU version after the update"));
    EXPECT_EQ (device.leaveRequests(), 1);
    EXPECT_EQ (device.mcuVersion(), "1.2.9.9");
}

struct ReadBackCase
{
    const char* name;
    ProductOptions::AfterLeave afterLeave;
    const char* pageTitle;
    std::string pageText;
    orn::log::Level level;
    const char* logLine;
};

void PrintTo (const ReadBackCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadBack : public FlowTest, public ::testing::WithParamInterface<ReadBackCase>
{
};

TEST_P (ReadBack, TheVersionTheDeviceReportsAfterTheWriteDecides)
{
    const auto& c = GetParam();
    ProductOptions options;
    options.afterLeave = c.afterLeave;
    if (c.afterLeave == ProductOptions::AfterLeave::staysAway)
        seams->verifyLimit = 1000ms;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage (c.pageTitle));
    EXPECT_EQ (page().text.toStdString(), c.pageText);
    EXPECT_TRUE (logged (c.level, c.logLine));
    EXPECT_EQ (device.leaveRequests(), 1);
    if (c.afterLeave == ProductOptions::AfterLeave::oldFirmware)
    {
        EXPECT_EQ (page().toast, "Failed to update firmware!");
        press(); // Retry: the device is back in normal mode, so the firmware half starts again
        EXPECT_TRUE (waitForStartPage ("Update Firmware"));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Safety, ReadBack,
    ::testing::Values (
        ReadBackCase{"RunsTheImage", ProductOptions::AfterLeave::runsImage, "Firmware Updated",
                     "Firmware updated to version 1.3.0. You can now unplug the USB-C cable, then press \"Quit\" to "
                     "exit.",
                     orn::log::Info, "MCU version after the update = 1.3.0"},
        ReadBackCase{"StillTheOldFirmware", ProductOptions::AfterLeave::oldFirmware, "Firmware Update Failed",
                     "The device still reports its old firmware after the update. Keep it connected and run the "
                     "firmware update again.\n\n" +
                         std::string (kTrySentence) + "\n\nE006: Failed to update firmware",
                     orn::log::Error, "MCU reports version 1.2.0 after the update, not the written 1.3.0"},
        ReadBackCase{"NeverBack", ProductOptions::AfterLeave::staysAway, "Firmware Updated",
                     "Firmware updated. You can now unplug the USB-C cable, then press \"Quit\" to exit.",
                     orn::log::Warn,
                     "MCU version could not be confirmed: the device did not come back in normal mode"}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
