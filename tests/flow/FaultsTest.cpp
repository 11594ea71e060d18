#include "flow/FlowFixture.h"

#include <filesystem>

#include "orn/log/FileSink.h"

namespace flow_test
{

namespace
{

using Faults = FlowTest;

using testing_support::kBusyHint;
using testing_support::kNotDetectedHint;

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
    ProductOptions options;
    options.dfuFaults.resetAtLeave = true;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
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
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.leaveRequests(), 1);
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
    EXPECT_TRUE (imageWrittenInto (device));
}

TEST_F (Faults, DfuDeviceGoneDuringTheDownloadEndsWithE006)
{
    // Pulled from the bus after 20000 of the image's bytes.
    ProductOptions options;
    options.dfuFaults.goneAfterBytes = 20000;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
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
               failureBody (testing_support::kConnectHint, "E002: Cannot detect the device via USB"));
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

struct VanishCase
{
    const char* name;
    bool firmwareHalf; // the query of DeviceDetectState rather than the preparation's
    const char* toast;
    const char* codeLine;
};

void PrintTo (const VanishCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandPortVanishing : public FlowTest, public ::testing::WithParamInterface<VanishCase>
{
};

TEST_P (CommandPortVanishing, DuringTheVersionQuery)
{
    // The command port leaves the bus while the updater waits for the answer to its version query: the read
    // ends at once with the line gone, and the run stops on the page of the half that asked.
    const auto& c = GetParam();
    ProductOptions options;
    options.queryFault = virtual_device::Fault::vanish;
    auto& device = plug (Model::korvan50, options);
    if (c.firmwareHalf)
    {
        ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    }
    else
    {
        start();
        ASSERT_TRUE (waitForStartPage (""));
    }
    const auto pressed = std::chrono::steady_clock::now();
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    std::cout
        << "[ MEASURE  ] " << c.name << ": failure page "
        << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - pressed).count()
        << " ms after Next\n";
    EXPECT_EQ (page().text.toStdString(), failureBody (testing_support::kConnectHint, c.codeLine));
    EXPECT_EQ (page().toast, c.toast);
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_TRUE (
        logged (orn::log::Error, "CDC transact failed for version query (component 0x01): deviceDisconnected"));
    EXPECT_EQ (device.commandPort(), "");
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
    if (c.firmwareHalf)
    {
        EXPECT_TRUE (logged (orn::log::Warn, "CDC: failed to query MCU version"));
    }
    else
    {
        // The module's port is found through the command port's hub: with that port gone there is none, and
        // the module is neither probed nor written.
        EXPECT_EQ (countContaining (lines (orn::log::Info), "(CDC enumeration race)"), 14u);
        EXPECT_EQ (scenario.runs ("esptool"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, CommandPortVanishing,
                          ::testing::Values (VanishCase{"ModuleHalf", false, "Cannot detect the device!",
                                                        "E001: Cannot detect wireless module"},
                                             VanishCase{"FirmwareHalf", true, "Cannot detect the device via USB!",
                                                        "E002: Cannot detect the device via USB"}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (Faults, AnMcuThatAlwaysAnswersLateIsStillReadAndItsDowngradeRefused)
{
    // Every answer comes only after the read time-out. The first half asks again while the port settles, and the
    // answer to one query arrives while the next one waits: the version is known, and newer than the image.
    ProductOptions options;
    options.mcuVersion = "1.10";
    options.queryFault = virtual_device::Fault::late;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody ("", "E007: Device firmware is newer than this updater. Please download the latest Firmware "
                                "Updater"));
    EXPECT_TRUE (logged (orn::log::Info, "MCU version query retry 1/15 (command port settling)"));
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.10");
}

TEST_F (Faults, LateVersionAnswersAreNeverTakenForLaterAnswers)
{
    // The MCU answers every request, but only after the read time-out. Its firmware is newer than the image,
    // so reading an answer meant for an earlier request (left in the line when the port was closed) as the
    // answer to the next one would let the run go on to a downgrade.
    ProductOptions options;
    options.mcuVersion = "1.10";
    options.queryFault = virtual_device::Fault::late;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    // The user reads the page for a moment; meanwhile the late answer arrives at the closed port.
    waitUntil ([] { return false; }, virtual_device::kLateAnswerDelay - 2000ms + 1000ms);
    press(); // Retry
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E002: Cannot detect the device via USB"));
    EXPECT_EQ (page().toast, "Cannot detect the device via USB!");
    EXPECT_EQ (countContaining (lines (orn::log::Error),
                                "CDC transact failed for version query (component 0x01): readTimeout"),
               2u);
    EXPECT_FALSE (loggedSomewhere ("CDC: MCU version = "));
    EXPECT_FALSE (loggedSomewhere ("RX: "));
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.mode(), Mode::normal);
    EXPECT_EQ (device.mcuVersion(), "1.10");
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
}

TEST_F (Faults, EspPortGoneDuringTheWriteEndsWithE003)
{
    // The probe succeeds; half-way through the write the module's port leaves the bus. The tool ends as when
    // the chip stops answering; its second run finds no port at all.
    scenario.write ("step-ms=1\nesptool=success,port-gone\n");
    auto& device = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    const auto port = device.espPort();
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (device.espPort(), "");
    EXPECT_TRUE (loggedSomewhere ("A fatal error occurred: The chip stopped responding."));
    EXPECT_TRUE (loggedSomewhere ("Could not open " + port + ", the port is busy or doesn't exist."));
    EXPECT_FALSE (loggedSomewhere ("Leaving..."));
    // The rules put the "busy or doesn't exist" text of the second run before the stopped chip of the first.
    EXPECT_EQ (page().text.toStdString(), failureBody (kBusyHint, "E003: Failed to update wireless module"));
    EXPECT_EQ (page().toast, "Failed to update wireless module!");
    EXPECT_EQ (page().buttonText, "Retry");
    // The second run stops at the missing port, before it counts as a run of its own.
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 2u);

    // Retrying without the port: the search gives up and the tool is not started.
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E003: Failed to update wireless module"));
    EXPECT_EQ (countContaining (lines (orn::log::Error), "ESP32 port not specified, refusing to flash"), 1u);
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 2u);
    EXPECT_EQ (device.dfuCommands(), 0);
}

TEST_F (Faults, EspToolHangingIsKilledAtTheRunLimit)
{
    // The updater gives each run 120 s; here the limit is shortened, the behaviour at it is the same.
    seams->runTimeLimit = 1500ms;
    scenario.write ("step-ms=1\nesptool=success,hang\n");
    auto& device = plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    const auto pressed = std::chrono::steady_clock::now();
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - pressed);
    std::cout << "[ MEASURE  ] two hung runs ended after " << elapsed.count() << " ms\n";
    // Two runs, each killed at its limit and followed by the checking variant's pause: at least 2 x (1500 + 500) ms.
    // How soon after the limit a run ends is the runner's own figure (scripts/bench.sh), not a bound here that a
    // busy machine could exceed.
    EXPECT_GE (elapsed, 2 * (1500ms + 500ms));
    EXPECT_EQ (countContaining (lines (orn::log::Warn), "Timed out after 1500 ms, the program was killed"), 2u);
    // All the tool said was that it was connecting: no hint.
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E003: Failed to update wireless module"));
    EXPECT_EQ (page().toast, "Failed to update wireless module!");
    EXPECT_EQ (scenario.runs ("esptool"), 3);
    EXPECT_EQ (childProcesses(), std::vector<std::string>());
    EXPECT_EQ (device.dfuCommands(), 0);
}

TEST_F (Faults, LogFileThatCannotBeWrittenDoesNotStopTheRun)
{
    // The log's disk is full and its folder takes no new file: every line is lost for both files, the run
    // goes on to its end all the same.
    orn::log::Sinks::defaultSinks.addSink (
        std::make_shared<orn::log::FileSink> ("/dev/full", orn::log::Info),
        std::make_shared<orn::log::FileSink> ("/proc/sys/kernel/korvan-updater.log", orn::log::Info));
    auto& device = plug (Model::korvan50);
    ASSERT_TRUE (pressThroughKorvanUpdate());
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
    EXPECT_FALSE (std::filesystem::exists ("/proc/sys/kernel/korvan-updater.log"));
    // The other sinks got every line.
    EXPECT_TRUE (loggedSomewhere ("File downloaded successfully"));
}

} // namespace flow_test
