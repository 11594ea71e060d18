#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ProductConfig.h"
#include "support/LogCapture.h"
#include "support/ToolHints.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/ToolTestSupport.h"

namespace
{

using testing_support::kBusyHint;
using testing_support::kIncompleteHint;
using testing_support::kNotDetectedHint;
using testing_support::kNotInUpdateModeHint;
using testing_support::ScopedLogCapture;
using tool_test::ScopedProduct;
using tool_test::ScopedScenario;
using tool_test::TempFolder;

const juce::File& esptool()
{
    static const juce::File tool = tool_test::testContents().getChildFile ("MacOS/esptool");
    return tool;
}

TEST (ClassifyToolError, FirstMatchingRuleDecides)
{
    struct Case
    {
        const char* output;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"esptool.py v4.8.1\nHard resetting via RTS pin...\n", ""},
        {"[Errno 13] could not open port /dev/ttyACM0: [Errno 13] pErMiSsIoN DeNiEd: '/dev/ttyACM0'", kBusyHint},
        {"PERMISSION DENIED", kBusyHint},
        {"A fatal error occurred: Could not open /dev/ttyACM0, the port is busy or doesn't exist.", kBusyHint},
        {"dfu-util: Cannot claim interface - LIBUSB_ERROR_BUSY\n", kBusyHint},
        {"macOS: Resource busy", kBusyHint},
        {"dfu-util: No DFU capable USB device available\n", kNotDetectedHint},
        {"dfu-util: Cannot open DFU device 2bd9:0504 found on devnum 7 (LIBUSB_ERROR_ACCESS)\n"
         "dfu-util: No DFU capable USB device available\n",
         kBusyHint},
        {"A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.", kNotDetectedHint},
        {"dfu-util: dfuse_download: libusb_control_transfer returned -4 (LIBUSB_ERROR_NO_DEVICE)", kNotDetectedHint},
        {"A fatal error occurred: Failed to connect to ESP32-S3: Wrong boot mode detected (0x13)! The chip needs to "
         "be in download mode.",
         kNotDetectedHint}, // "Failed to connect" (rule 3) comes before "Wrong boot mode" (rule 4)
        {"Wrong boot mode detected (0x13)!", kNotInUpdateModeHint},
        {"The chip NEEDS TO BE IN DOWNLOAD MODE.", kNotInUpdateModeHint},
        {"A fatal error occurred: The chip stopped responding.", kIncompleteHint},
        {"dfu-util: Error during download get_status", kIncompleteHint},
        {"dfu-util: Warning: Invalid DFU suffix signature", kIncompleteHint},
    };
    for (const auto& c : cases)
        EXPECT_EQ (classifyToolError (c.output), juce::String (c.expected)) << c.output;
}

void write (const juce::File& file, const char* bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes, std::strlen (bytes)));
}

TEST (EspVersionFile, LinesJoinedWithTheFinalLineBreakShowing)
{
    const TempFolder temp;
    const auto file = temp.file ("version.txt");

    write (file, "2.1.4");
    EXPECT_EQ (esp::detail::readVersionFile (file), "2.1.4");
    write (file, "2.1.4\n");
    EXPECT_EQ (esp::detail::readVersionFile (file), "2.1.4, ");
    write (file, "2.1.4\r\nbuild 77");
    EXPECT_EQ (esp::detail::readVersionFile (file), "2.1.4, build 77");
    // No version text at all counts as no version file: an empty text would be shown and written as one.
    ASSERT_TRUE (file.deleteFile() && file.create());
    EXPECT_EQ (esp::detail::readVersionFile (file), std::nullopt);
    write (file, "\n \r\n\t\n");
    EXPECT_EQ (esp::detail::readVersionFile (file), std::nullopt);
    EXPECT_EQ (esp::detail::readVersionFile (temp.file ("missing.txt")), std::nullopt);
    // A folder in the file's place cannot be read.
    ASSERT_TRUE (temp.file ("folder.txt").createDirectory());
    EXPECT_EQ (esp::detail::readVersionFile (temp.file ("folder.txt")), std::nullopt);
}

TEST (EspWrapper, WriteCommandLine)
{
    const juce::File tool ("/app/Contents/MacOS/esptool");
    const juce::File images ("/app/Contents/Resources/Images/korvan-50/ESP32bin");
    const juce::StringArray withPort{
        "/app/Contents/MacOS/esptool",
        "--port",
        "/dev/ttyACM1",
        "--connect-attempts",
        "8",
        "-b",
        "460800",
        "--before",
        "default_reset",
        "--after",
        "hard_reset",
        "--chip",
        "esp32s3",
        "write_flash",
        "--flash_mode",
        "dio",
        "--flash_freq",
        "80m",
        "--flash_size",
        "4MB",
        "0x0",
        "/app/Contents/Resources/Images/korvan-50/ESP32bin/bootloader.bin",
        "0x8000",
        "/app/Contents/Resources/Images/korvan-50/ESP32bin/partition-table.bin",
        "0xd000",
        "/app/Contents/Resources/Images/korvan-50/ESP32bin/ota_data_initial.bin",
        "0x10000",
        "/app/Contents/Resources/Images/korvan-50/ESP32bin/esp32-fw.bin",
    };
    EXPECT_EQ (esp::detail::makeWriteArgs (tool, images, "/dev/ttyACM1"), withPort);

    auto withoutPort = withPort;
    withoutPort.removeRange (1, 2);
    EXPECT_EQ (esp::detail::makeWriteArgs (tool, images, std::nullopt), withoutPort);

    EXPECT_EQ (esp::detail::makeProbeArgs (tool, "/dev/ttyACM1"),
               juce::StringArray (
                   {"/app/Contents/MacOS/esptool", "--port", "/dev/ttyACM1", "--connect-attempts", "8", "read_mac"}));
}

TEST (EspWrapper, LumetWithoutPortRunsTheToolWithoutPortArgument)
{
    const ScopedLogCapture log;
    const ScopedProduct vanta (&product::getLumetVantaConfig());
    const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");

    EXPECT_TRUE (esp::isDevicePresent (std::nullopt));
    std::string error = "untouched";
    EXPECT_TRUE (esp::updateFirmware (std::nullopt, {}, &error));
    EXPECT_EQ (error, "untouched");

    const auto commands = tool_test::commandLinesOf (log, esptool());
    ASSERT_EQ (commands.size(), 2u);
    for (const auto& command : commands)
        EXPECT_EQ (command.find ("--port"), std::string::npos) << command;
    EXPECT_NE (commands[1].find ("Images/lumet-vanta/ESP32bin/esp32-fw.bin"), std::string::npos);
}

TEST (EspWrapper, KorvanWithoutPortRefusesWithoutRunningTheTool)
{
    const ScopedLogCapture log;
    const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");
    for (const ProductConfig* row : {static_cast<const ProductConfig*> (nullptr), &product::getKorvan100Config()})
    {
        const ScopedProduct active (row);
        EXPECT_FALSE (esp::isDevicePresent (std::nullopt));
        std::string error = "untouched";
        EXPECT_FALSE (esp::updateFirmware (
            std::nullopt, [] (int) {}, &error));
        EXPECT_EQ (error, "untouched");
    }
    EXPECT_TRUE (tool_test::commandLinesOf (log, esptool()).empty());
    EXPECT_EQ (log.messages (orn::log::Warn),
               std::vector<std::string> (2, "ESP32 port not specified, treating as not present"));
    EXPECT_EQ (log.messages (orn::log::Error),
               std::vector<std::string> (2, "ESP32 port not specified, refusing to flash"));
}

TEST (EspWrapper, ProbeNeedsTheModuleOnThePort)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    {
        const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");
        EXPECT_TRUE (esp::isDevicePresent ("/dev/ttyACM3"));
        EXPECT_EQ (scenario.runs ("esptool"), 1);
    }
    {
        // Not answering: two runs, then false.
        const ScopedScenario scenario ("esp-device=present\nesptool=no-chip\nstep-ms=0\n");
        EXPECT_FALSE (esp::isDevicePresent ("/dev/ttyACM3"));
        EXPECT_EQ (scenario.runs ("esptool"), 2);
    }
    {
        // A port that does not exist, with the bus read from sysfs.
        const ScopedScenario scenario ("step-ms=0\n");
        EXPECT_FALSE (esp::isDevicePresent ("/dev/korvan-no-such-port"));
    }
}

TEST (EspWrapper, FatalFirstRunThenLeavingIsSuccess)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("esp-device=present\nesptool=stops,success\nstep-ms=0\n");
    std::string error = "untouched";
    EXPECT_TRUE (esp::updateFirmware (
        "/dev/ttyACM1", [] (int) {}, &error));
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (scenario.runs ("esptool"), 2);
}

TEST (EspWrapper, FailedWritesAreClassifiedOverBothRuns)
{
    struct Case
    {
        const char* outcomes;
        const char* expected;
    };
    const Case cases[] = {
        {"no-chip,wrong-boot", kNotDetectedHint}, // the capture spans both runs; rule 3 before rule 4
        {"wrong-boot", kNotDetectedHint},         // its own text also says "Failed to connect"
        {"busy", kBusyHint},                      // busy and "A fatal error occurred": busy wins
        {"permission", kBusyHint},
        {"stops", kIncompleteHint},
    };
    const ScopedProduct korvan (&product::getKorvan50Config());
    for (const auto& c : cases)
    {
        const ScopedScenario scenario (std::string ("esp-device=present\nstep-ms=0\nesptool=") + c.outcomes + "\n");
        std::string error = "previous text";
        EXPECT_FALSE (esp::updateFirmware ("/dev/ttyACM1", {}, &error)) << c.outcomes;
        EXPECT_EQ (error, c.expected) << c.outcomes;
        EXPECT_EQ (scenario.runs ("esptool"), 2) << c.outcomes;
    }
}

TEST (EspWrapper, MissingToolFailsWithAnEmptyMessage)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    std::string error = "previous text";
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50/ESP32bin");
    EXPECT_FALSE (esp::detail::updateFirmware (
        juce::File ("/nonexistent/esptool"), images, "/dev/ttyACM1", [] (int) {}, &error));
    EXPECT_EQ (error, "");
}

bool risesEachTime (const std::vector<int>& figures)
{
    return std::adjacent_find (figures.begin(), figures.end(), std::greater_equal<>()) == figures.end();
}

TEST (EspWrapper, ProgressIsOneFigureForAllImagesThatOnlyRises)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("esp-device=present\nstep-ms=120\n");
    std::vector<int> progress;
    EXPECT_TRUE (esp::updateFirmware (
        "/dev/ttyACM1", [&] (int p) { progress.push_back (p); }, nullptr));

    // The sample images weigh 20480, 3072, 8192 and 163840 bytes; the stand-in writes the first three in one
    // block each and the last in six. These are the figures of its lines (the last image's "(100 %)" gives 99),
    // and the tool takes about a second and a half: several pieces, each bringing the figure of its last line.
    const std::vector<int> figures{0, 10, 12, 16, 29, 43, 58, 71, 85, 99, 100};
    ASSERT_GE (progress.size(), 3u);
    EXPECT_EQ (progress.front(), 0);
    EXPECT_EQ (progress.back(), 100);
    EXPECT_TRUE (risesEachTime (progress));
    for (const int p : progress)
        EXPECT_TRUE (std::find (figures.begin(), figures.end(), p) != figures.end()) << p << " is no line's figure";
    // The last image's lines take longer than a piece: at least one piece ends among them.
    EXPECT_TRUE (std::any_of (progress.begin(), progress.end(), [] (int p) { return p > 16 && p < 100; }));
}

TEST (EspWrapper, ProgressNeverFallsOverBothRunsAndReaches100OnlyOnSuccess)
{
    struct Case
    {
        const char* outcomes;
        bool ok;
    };
    // Each failing run stops half-way through the last image.
    const Case cases[] = {{"stops,success", true}, {"stops,stops", false}};
    const ScopedProduct korvan (&product::getKorvan50Config());
    for (const auto& c : cases)
    {
        const ScopedScenario scenario (std::string ("esp-device=present\nstep-ms=120\nesptool=") + c.outcomes + "\n");
        std::vector<int> progress;
        EXPECT_EQ (esp::updateFirmware (
                       "/dev/ttyACM1", [&] (int p) { progress.push_back (p); }, nullptr),
                   c.ok)
            << c.outcomes;
        ASSERT_FALSE (progress.empty()) << c.outcomes;
        EXPECT_EQ (progress.front(), 0) << c.outcomes;
        EXPECT_TRUE (risesEachTime (progress)) << c.outcomes;
        EXPECT_EQ (progress.back() == 100, c.ok) << c.outcomes << " ends at " << progress.back();
    }
}

} // namespace

namespace
{

/** A copy of a sample firmware folder in which one file is broken: missing, empty, or a folder in its place
    (which even the superuser cannot read as a file). */
enum class Broken
{
    missing,
    empty,
    folder,
};

void breakFile (const juce::File& file, Broken how)
{
    ASSERT_TRUE (file.deleteFile());
    if (how == Broken::empty)
    {
        ASSERT_TRUE (file.create());
    }
    else if (how == Broken::folder)
    {
        ASSERT_TRUE (file.createDirectory());
    }
}

} // namespace

TEST (FirmwareImages, BrokenImagesAreRefusedWithoutRunningTheTool)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const auto dfuUtil = tool_test::testContents().getChildFile ("MacOS/dfu-util");
    for (const auto how : {Broken::missing, Broken::empty, Broken::folder})
    {
        SCOPED_TRACE (static_cast<int> (how));
        const TempFolder temp;
        const auto mcuFolder = temp.path().getChildFile ("korvan-50");
        ASSERT_TRUE (juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50").copyDirectoryTo (mcuFolder));
        const auto espFolder = mcuFolder.getChildFile ("ESP32bin");
        const ScopedScenario scenario ("esp-device=present\ndfu-devices=2bd9:0504\nstep-ms=0\n");
        const ScopedLogCapture log;

        breakFile (espFolder.getChildFile ("partition-table.bin"), how);
        std::string error = "previous text";
        EXPECT_FALSE (esp::detail::updateFirmware (esptool(), espFolder, "/dev/ttyACM1", {}, &error));
        EXPECT_EQ (error, "");
        EXPECT_EQ (scenario.runs ("esptool"), 0);

        breakFile (mcuFolder.getChildFile ("mcu-fw.bin"), how);
        error = "previous text";
        EXPECT_FALSE (dfu::detail::updateFirmware (dfuUtil, mcuFolder, {}, &error));
        EXPECT_EQ (error, "");
        EXPECT_EQ (scenario.runs ("dfu-util"), 0);

        const auto errors = log.messages (orn::log::Error);
        ASSERT_EQ (errors.size(), 2u);
        const char* reason = how == Broken::missing ? "Firmware image not found: "
                             : how == Broken::empty ? "Firmware image is empty: "
                                                    : "Firmware image cannot be read: ";
        EXPECT_EQ (errors[0].rfind (reason, 0), 0u) << errors[0];
        EXPECT_NE (errors[0].find ("partition-table.bin"), std::string::npos) << errors[0];
        EXPECT_NE (errors[1].find ("mcu-fw.bin"), std::string::npos) << errors[1];
    }
}

namespace
{

// PATH and HOME for the programs this process starts, restored at the end.
class ScopedVariable
{
public:
    ScopedVariable (const char* name, const std::string& value) : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (previous)
            ::setenv (variable, previous->c_str(), 1);
        else
            ::unsetenv (variable);
    }
    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    const char* variable;
    std::optional<std::string> previous;
};

} // namespace

TEST (EsptoolLauncher, RefusesAMissingOrNot4xEsptoolInPlainWords)
{
    // The package's Contents/MacOS/esptool, on a PATH holding only the shell tools it uses and, per case, an
    // owner's esptool that prints the given version text.
    const juce::File launcher (KORVAN_ESPTOOL_LAUNCHER);
    constexpr const char* kInstall = "Install it for your user with: pipx install 'esptool>=4.7,<5'";
    struct Case
    {
        const char* name;
        const char* versionText; // null: no esptool at all
        std::string expected;    // empty: accepted
    };
    TempFolder bin;
    const auto tool = bin.file ("esptool").getFullPathName().toStdString();
    const std::vector<Case> cases{
        {"missing", nullptr,
         std::string ("esptool was not found. The updater needs esptool 4.x to write the wireless module. ") +
             kInstall},
        {"5.x", "esptool v5.1.0",
         "The esptool at " + tool + " is version 5.1; the updater needs esptool 4.x. " + kInstall},
        {"3.x", "esptool.py v3.3.3\n3.3.3",
         "The esptool at " + tool + " is version 3.3; the updater needs esptool 4.x. " + kInstall},
        {"silent", "",
         "The esptool at " + tool + " did not tell its version. The updater needs esptool 4.x. " + kInstall},
        {"4.x", "esptool.py v4.7.0\n4.7.0", ""},
    };
    for (const char* shellTool : {"sed", "head"})
        ASSERT_EQ (::symlink ((std::string ("/usr/bin/") + shellTool).c_str(),
                              bin.file (shellTool).getFullPathName().toRawUTF8()),
                   0);
    const ScopedVariable path ("PATH", bin.path().getFullPathName().toStdString());
    const ScopedVariable home ("HOME", bin.path().getFullPathName().toStdString());

    for (const auto& c : cases)
    {
        bin.file ("esptool").deleteFile();
        if (c.versionText != nullptr)
        {
            ASSERT_TRUE (bin.file ("esptool").replaceWithText (
                juce::String ("#!/bin/sh\nif [ \"$1\" = version ]; then printf '%s\\n' '") + c.versionText +
                    "'; exit 0; fi\necho \"owner's esptool: $*\"\n",
                false, false, "\n"));
            ASSERT_TRUE (bin.file ("esptool").setExecutePermission (true));
        }
        const auto refusal = esp::detail::launcherRefusal (launcher);
        if (c.expected.empty())
            EXPECT_FALSE (refusal) << c.name << ": " << refusal.value_or ("");
        else
            EXPECT_EQ (refusal.value_or ("(accepted)"), c.expected) << c.name;
    }

    // An accepted esptool gets the updater's arguments unchanged.
    const auto run = executeCmdAndGetOutput ({launcher.getFullPathName(), "--port", "/dev/ttyACM1", "read_mac"}, {});
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.output.trim(), "owner's esptool: --port /dev/ttyACM1 read_mac");
}
