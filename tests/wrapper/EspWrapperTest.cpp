/*
 * Tests the way firmware reaches the ESP32-S3 module through esptool, whose 4.x and 5.x releases
 * use different words. The tool's version text decides a dialect, the dialect shapes the probe and
 * write commands and the reading of their output, and a failed write is turned into one of a few
 * hints. The decided dialect outlives a single call, so tests that set a version hold a
 * ScopedToolCheck, created after the scenario the tool answers from. Later tests break image files
 * and run the package's launcher with PATH reduced to a folder of their own.
 */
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

/** The dialect a test decides by asking the stand-in, forgotten again afterwards so that it does not carry over
    into other tests. */
class ScopedToolCheck
{
public:
    // Asks at once, so the scenario that names the version must be in force before this object is
    // made. The answer stays in unusable, which is empty when the tool was accepted.
    ScopedToolCheck() : unusable (esp::checkTool()) {}
    // With no dialect set the wrapper asks the tool again, so the next test gets the version of
    // its own scenario.
    ~ScopedToolCheck() { esp::detail::setDialect (std::nullopt); }
    // A copy would forget the dialect at its own end, while the first object is still relied on.
    ScopedToolCheck (const ScopedToolCheck&) = delete;
    ScopedToolCheck& operator= (const ScopedToolCheck&) = delete;

    const std::optional<esp::UnusableTool> unusable;
};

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
    // The rules are tried in a fixed order, busy, not detected, not in update mode, incomplete,
    // and letter case is ignored. This order decides, not the order in the text: "A fatal error
    // occurred: Could not open" begins with words that otherwise mean an incomplete write, yet
    // gives the busy hint. The two dfu-util lines give busy because the access error outranks the
    // missing device. Text that fits no rule, as after a good run, gives an empty hint.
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
        EXPECT_EQ (flash_tool::classifyToolError (c.output), juce::String (c.expected)) << c.output;
}

// Writes the bytes as given, so that the line breaks under test are not converted. The assertion
// needs a function that returns nothing, and when it fails it leaves this helper, not the test
// that called it.
void write (const juce::File& file, const char* bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes, std::strlen (bytes)));
}

TEST (EspVersionFile, LinesJoinedWithTheFinalLineBreakShowing)
{
    const TempFolder temp;
    const auto file = temp.file ("version.txt");

    write (file, "2.1.4");
    EXPECT_EQ (flash_tool::readVersionFile (file), "2.1.4");
    // The text is split at its line breaks and joined with a comma and a blank. A final break
    // leaves an empty last line, hence the trailing comma.
    write (file, "2.1.4\n");
    EXPECT_EQ (flash_tool::readVersionFile (file), "2.1.4, ");
    write (file, "2.1.4\r\nbuild 77");
    EXPECT_EQ (flash_tool::readVersionFile (file), "2.1.4, build 77");
    // No version text at all counts as no version file: an empty text would be shown and written as one.
    ASSERT_TRUE (file.deleteFile() && file.create());
    EXPECT_EQ (flash_tool::readVersionFile (file), std::nullopt);
    // Blanks, tabs and line breaks alone count as no text, although joining these lines would give
    // commas.
    write (file, "\n \r\n\t\n");
    EXPECT_EQ (flash_tool::readVersionFile (file), std::nullopt);
    EXPECT_EQ (flash_tool::readVersionFile (temp.file ("missing.txt")), std::nullopt);
    // A folder in the file's place cannot be read.
    ASSERT_TRUE (temp.file ("folder.txt").createDirectory());
    EXPECT_EQ (flash_tool::readVersionFile (temp.file ("folder.txt")), std::nullopt);
}

TEST (EspWrapper, WriteCommandLine)
{
    const juce::File tool ("/app/Contents/MacOS/esptool");
    const juce::File images ("/app/Contents/Resources/Images/korvan-50/ESP32bin");
    // Each offset is followed by the image written there. The port and the chip stand before
    // write_flash because they are options of the tool as a whole, while the flash settings belong
    // to that command and follow it.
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
    EXPECT_EQ (esp::detail::makeWriteArgs (tool, esp::Dialect::v4, images, "/dev/ttyACM1"), withPort);

    auto withoutPort = withPort;
    // Index 0 is the tool, so this takes out --port and its value together; the rest must stay
    // unchanged.
    withoutPort.removeRange (1, 2);
    EXPECT_EQ (esp::detail::makeWriteArgs (tool, esp::Dialect::v4, images, std::nullopt), withoutPort);

    // The probe reads the MAC address, which makes the tool connect and name the chip without
    // writing anything.
    EXPECT_EQ (esp::detail::makeProbeArgs (tool, esp::Dialect::v4, "/dev/ttyACM1"),
               juce::StringArray (
                   {"/app/Contents/MacOS/esptool", "--port", "/dev/ttyACM1", "--connect-attempts", "8", "read_mac"}));

    // 5.x's own spelling: the same words, dashed.
    auto dashed = withPort;
    // The expected 5.x list is derived from the 4.x one, so the two stay in step. The assertions
    // guard the replacement: each old word must occur exactly once, or the expected list would mix
    // both spellings.
    for (const auto& [old, now] :
         {std::pair{"default_reset", "default-reset"}, std::pair{"hard_reset", "hard-reset"},
          std::pair{"write_flash", "write-flash"}, std::pair{"--flash_mode", "--flash-mode"},
          std::pair{"--flash_freq", "--flash-freq"}, std::pair{"--flash_size", "--flash-size"}})
    {
        const int at = dashed.indexOf (old);
        ASSERT_GE (at, 0) << old;
        ASSERT_EQ (dashed.indexOf (old, false, at + 1), -1) << old;
        dashed.set (at, now);
    }
    EXPECT_EQ (esp::detail::makeWriteArgs (tool, esp::Dialect::v5, images, "/dev/ttyACM1"), dashed);
    EXPECT_EQ (esp::detail::makeProbeArgs (tool, esp::Dialect::v5, std::nullopt),
               juce::StringArray ({"/app/Contents/MacOS/esptool", "--connect-attempts", "8", "read-mac"}));
}

TEST (EspWrapper, DialectFromTheToldVersion)
{
    using esp::Dialect;
    struct Case
    {
        const char* output;
        std::optional<std::string> version;
        std::optional<Dialect> dialect;
    };
    // The version is the text after esptool or esptool.py at the start of a line, with terminal
    // colour codes passed over; a bare number is not enough. Its parts are compared as numbers:
    // 4.10 is above 4.7, and 15 is not 5. A part too large for an int leaves the version readable
    // but gives no dialect, as do releases before 4.7 and from 6 on.
    const Case cases[] = {
        {"esptool.py v4.12.0\n4.12.0\n", "4.12.0", Dialect::v4},
        {"esptool.py v4.7.0\n4.7.0\n", "4.7.0", Dialect::v4},
        {"esptool.py v4.10.0\n", "4.10.0", Dialect::v4}, // not 4.1
        {"esptool.py v4.6.2\n4.6.2\n", "4.6.2", std::nullopt},
        {"esptool.py v3.3.3\n3.3.3\n", "3.3.3", std::nullopt},
        {"esptool v5.0.2\n5.0.2\n", "5.0.2", Dialect::v5},
        {"esptool v5.3.1\n5.3.1\n", "5.3.1", Dialect::v5},
        {"Warning: Deprecated: Command 'version' is odd.\n\033[1mesptool v5.1.0\033[0m\r\n5.1.0\n", "5.1.0",
         Dialect::v5},
        {"esptool v6.0.0\n6.0.0\n", "6.0.0", std::nullopt},
        {"esptool v15.0.0\n", "15.0.0", std::nullopt},
        {"esptool.py v4.99999999999.0\n", "4.99999999999.0", std::nullopt},
        // No banner: not esptool, or not one that tells its version.
        {"4.12.0\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"usage: flasher [-h] {write,read}\nflasher: error: invalid choice: 'version'\n", std::nullopt, std::nullopt},
        {"my esptool v5.3.1\n", std::nullopt, std::nullopt},
        {"esptool v5\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto version = esp::detail::versionIn (c.output);
        EXPECT_EQ (version, c.version) << c.output;
        EXPECT_EQ (version ? esp::detail::dialectOf (*version) : std::nullopt, c.dialect) << c.output;
    }
}

TEST (EspWrapper, ProbeFindsTheChipInEitherGenerationsWords)
{
    using esp::Dialect;
    struct Case
    {
        Dialect dialect;
        const char* output;
        bool found;
    };
    // Each dialect accepts only its own phrase, "Chip is" for 4.x and "Chip type:" for 5.x, the
    // latter also with colour codes and padding before the name. The name is compared to its end:
    // ESP32-S31 begins with ESP32-S3 but is another chip. The connection error names ESP32-S3 as
    // well, which is why the name alone proves nothing.
    const Case cases[] = {
        {Dialect::v4, "Detecting chip type... ESP32-S3\nChip is ESP32-S3 (QFN56) (revision v0.2)\n", true},
        {Dialect::v4, "Chip is ESP32-C3 (QFN32) (revision v0.4)\n", false},
        {Dialect::v4, "Connected to ESP32-S3 on /dev/ttyACM1:\nChip type:          ESP32-S3 (QFN56)\n", false},
        {Dialect::v5, "Connected to ESP32-S3 on /dev/ttyACM1:\nChip type:          ESP32-S3 (QFN56) (revision v0.2)\n",
         true},
        {Dialect::v5, "\033[1mChip type:\033[0m          ESP32-S3 (QFN56)\r\n", true},
        {Dialect::v5, "Chip type: ESP32-S3", true},
        {Dialect::v5, "Chip type:          ESP32-S2 (revision v1.0)\n", false},
        {Dialect::v5, "Chip type:          ESP32-S31\n", false},
        {Dialect::v5, "Chip is ESP32-S3 (QFN56) (revision v0.2)\n", false},
        {Dialect::v5, "A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (esp::detail::probeFoundChip (c.dialect, c.output), c.found) << c.output;
}

TEST (EspWrapper, A5xWriteSucceedsOnlyWithStatusZeroAndTheWholeAccount)
{
    using esp::Dialect;
    const std::string verified5 =
        "Wrote 20480 bytes (111 compressed) at 0x00000000 in 0.0 seconds (23401.8 kbit/s).\nHash of data verified.\n"
        "Wrote 3072 bytes (92 compressed) at 0x00008000 in 0.0 seconds (19095.8 kbit/s).\nHash of data verified.\n"
        "Wrote 8192 bytes (105 compressed) at 0x0000d000 in 0.0 seconds (23147.6 kbit/s).\nHash of data verified.\n"
        "Wrote 163840 bytes (248 compressed) at 0x00010000 in 0.1 seconds (9130.2 kbit/s).\nHash of data verified.\n";
    struct Case
    {
        Dialect dialect;
        int exitCode;
        std::string output;
        bool ok;
    };
    // For 5.x three things must come together: status 0, the four verified images and the reset
    // line. The second case lacks the first, the third lacks the last and the fourth lacks the
    // images. For 4.x the exit code 2 does not matter once "Leaving..." is there, and a 5.x
    // account without that word is no success.
    const Case cases[] = {
        {Dialect::v5, 0, verified5 + "\nHard resetting via RTS pin...\n", true},
        {Dialect::v5, 2, verified5 + "\nHard resetting via RTS pin...\n", false},
        {Dialect::v5, 0, verified5, false},
        {Dialect::v5, 0, "Hard resetting via RTS pin...\n", false},
        {Dialect::v5, 0, "", false},
        // 4.x: "Leaving..." decides, as it always has.
        {Dialect::v4, 2, "\nLeaving...\nHard resetting via RTS pin...\n", true},
        {Dialect::v4, 0, verified5 + "\nHard resetting via RTS pin...\n", false},
    };
    for (const auto& c : cases)
    {
        // Address and size of each image, matching the "Wrote" lines above. The object has to be
        // fed the output before the verdict, because writeSucceeded is handed it to learn whether
        // the images are complete.
        esp::WriteProgress progress ({{0x0, 20480}, {0x8000, 3072}, {0xd000, 8192}, {0x10000, 163840}});
        progress.feed (c.output);
        CommandResult run;
        run.exitCode = c.exitCode;
        run.output = juce::String (c.output);
        EXPECT_EQ (esp::detail::writeSucceeded (c.dialect, run, progress), c.ok) << c.exitCode << " " << c.output;
    }
}

TEST (EspWrapper, LumetWithoutPortRunsTheToolWithoutPortArgument)
{
    const ScopedLogCapture log;
    const ScopedProduct vanta (&product::getLumetVantaConfig());
    const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");

    // This row may go without a port: esptool is then left to search for the port itself.
    EXPECT_TRUE (esp::isDevicePresent (std::nullopt));
    EXPECT_EQ (esp::updateFirmware (std::nullopt, {}), std::nullopt);

    auto commands = tool_test::commandLinesOf (log, esptool());
    // The tool may first have been asked its version, where no earlier test decided the dialect.
    std::erase_if (commands, [] (const std::string& c) { return c.ends_with (" version"); });
    ASSERT_EQ (commands.size(), 2u);
    for (const auto& command : commands)
        EXPECT_EQ (command.find ("--port"), std::string::npos) << command;
    // The commands are in the order they ran, so index 1 is the write, after the probe.
    EXPECT_NE (commands[1].find ("Images/lumet-vanta/ESP32bin/esp32-fw.bin"), std::string::npos);
}

TEST (EspWrapper, KorvanWithoutPortRefusesWithoutRunningTheTool)
{
    const ScopedLogCapture log;
    // The module is present in this scenario, so the refusal comes from the missing port and not
    // from the bus.
    const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");
    // The cast gives both list elements the same type, without which the type of the list could
    // not be deduced. The null row stands for the default product, so the refusal is shown to hold
    // there, too.
    for (const ProductConfig* row : {static_cast<const ProductConfig*> (nullptr), &product::getKorvan100Config()})
    {
        const ScopedProduct active (row);
        EXPECT_FALSE (esp::isDevicePresent (std::nullopt));
        EXPECT_EQ (esp::updateFirmware (std::nullopt, [] (int) {}), flash_tool::WriteFailure{});
    }
    // The list is not filtered here, so even a question for the tool's version would make this
    // fail.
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
        // Questions for the version are not counted under this name, so the one run is the probe.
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
    // The first run stops with a fatal error and the second ends well; the error text of the first
    // must not turn the result into a failure.
    const ScopedScenario scenario ("esp-device=present\nesptool=stops,success\nstep-ms=0\n");
    EXPECT_EQ (esp::updateFirmware ("/dev/ttyACM1", [] (int) {}), std::nullopt);
    EXPECT_EQ (scenario.runs ("esptool"), 2);
}

TEST (EspWrapper, FailedWritesAreClassifiedOverBothRuns)
{
    struct Case
    {
        const char* outcomes;
        const char* expected;
    };
    // A single outcome serves for both runs, as two runs are expected in each case. In the first
    // case the text of the first run decides the hint, although the last run failed in another
    // way.
    const Case cases[] = {
        {"no-chip,wrong-boot", kNotDetectedHint}, // the capture spans both runs; rule 3 before rule 4
        {"wrong-boot", kNotDetectedHint},         // its own text also says "Failed to connect"
        {"busy", kBusyHint},                      // busy and "A fatal error occurred": busy wins
        {"permission", kBusyHint},
        {"stops", kIncompleteHint},
    };
    const ScopedProduct korvan (&product::getKorvan50Config());
    // 5.x writes its errors to standard error: the runner's one pipe brings them to the classification as well.
    for (const char* version : {"4.12.0", "5.3.1"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (version) + " " + c.outcomes);
            const ScopedScenario scenario (std::string ("esp-device=present\nstep-ms=0\nesptool=") + c.outcomes +
                                           "\nesptool-version=" + version + "\n");
            // Has to follow the scenario, whose version it asks for. At the end of each round it
            // is destroyed before the scenario and forgets the dialect, so the next version is
            // asked afresh.
            const ScopedToolCheck check;
            EXPECT_EQ (esp::updateFirmware ("/dev/ttyACM1", {}), flash_tool::WriteFailure{c.expected});
            EXPECT_EQ (scenario.runs ("esptool"), 2);
        }
}

TEST (EspWrapper, MissingToolFailsWithAnEmptyMessage)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    // The images come from the sample folder and can be read, so the tool that cannot be started
    // is what makes the write fail.
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50/ESP32bin");
    EXPECT_EQ (esp::detail::updateFirmware (juce::File ("/nonexistent/esptool"), esp::Dialect::v4, images,
                                            "/dev/ttyACM1", [] (int) {}),
               flash_tool::WriteFailure{});
}

// The rise is strict: two equal neighbours count as a failure. An empty list or a single figure
// passes, which is why the callers also check that something was reported.
bool risesEachTime (const std::vector<int>& figures)
{
    return std::adjacent_find (figures.begin(), figures.end(), std::greater_equal<>()) == figures.end();
}

TEST (EspWrapper, ProgressIsOneFigureForAllImagesThatOnlyRises)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("esp-device=present\nstep-ms=120\n");
    std::vector<int> progress;
    EXPECT_EQ (esp::updateFirmware ("/dev/ttyACM1", [&] (int p) { progress.push_back (p); }), std::nullopt);

    // The sample images weigh 20480, 3072, 8192 and 163840 bytes; the stand-in writes the first three in one
    // block each and the last in six. These are the figures of its lines (the last image's "(100 %)" gives 99),
    // and the tool takes about a second and a half: several pieces, each bringing the figure of its last line.
    const std::vector<int> figures{0, 10, 12, 16, 29, 43, 58, 71, 85, 99, 100};
    ASSERT_GE (progress.size(), 3u);
    EXPECT_EQ (progress.front(), 0);
    EXPECT_EQ (progress.back(), 100);
    EXPECT_TRUE (risesEachTime (progress));
    // Which of the figures appear depends on timing, so the test asks whether each one belongs to
    // the list instead of comparing the whole sequence.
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
        // An empty result means success, hence the negation.
        EXPECT_EQ (! esp::updateFirmware ("/dev/ttyACM1", [&] (int p) { progress.push_back (p); }), c.ok) << c.outcomes;
        ASSERT_FALSE (progress.empty()) << c.outcomes;
        EXPECT_EQ (progress.front(), 0) << c.outcomes;
        // The second run begins with the first image again, at figures already passed. These must
        // not be reported, and neither may a second 0; only a figure above the highest so far may
        // come through.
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

// The file is deleted first, so the three cases start alike and a folder can take the freed name.
// A failed assertion ends only this helper.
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
        // Works on a copy, because breakFile deletes files and other tests use the samples.
        ASSERT_TRUE (juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50").copyDirectoryTo (mcuFolder));
        const auto espFolder = mcuFolder.getChildFile ("ESP32bin");
        // Module and DFU device are both present, so a refusal comes from the broken image and not
        // from the bus.
        const ScopedScenario scenario ("esp-device=present\ndfu-devices=2bd9:0504\nstep-ms=0\n");
        const ScopedLogCapture log;

        // This is the second image in the order of writing, so looking at the first one alone
        // would not be enough to pass.
        breakFile (espFolder.getChildFile ("partition-table.bin"), how);
        EXPECT_EQ (esp::detail::updateFirmware (esptool(), esp::Dialect::v4, espFolder, "/dev/ttyACM1", {}),
                   flash_tool::WriteFailure{});
        EXPECT_EQ (scenario.runs ("esptool"), 0);

        // The module's image in the subfolder is still broken at this point; the DFU write has to
        // report its own image, which the second error line shows.
        breakFile (mcuFolder.getChildFile ("mcu-fw.bin"), how);
        EXPECT_EQ (dfu::detail::updateFirmware (dfuUtil, mcuFolder, "", {}), flash_tool::WriteFailure{});
        EXPECT_EQ (scenario.runs ("dfu-util"), 0);

        const auto errors = log.messages (orn::log::Error);
        ASSERT_EQ (errors.size(), 2u);
        const char* reason = how == Broken::missing ? "Firmware image not found: "
                             : how == Broken::empty ? "Firmware image is empty: "
                                                    : "Firmware image cannot be read: ";
        // rfind from position 0 can match only at the start, so this asks whether the line begins
        // with the reason.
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
    // Keeps the name as a pointer, so the text must outlive the object, as the literals used here
    // do. The old value is copied before setenv replaces it, since the pointer from getenv may not
    // stay valid after that.
    ScopedVariable (const char* name, const std::string& value) : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        // A variable that was unset before is removed again, not set to an empty text, since
        // programs can tell the two apart.
        if (previous)
            ::setenv (variable, previous->c_str(), 1);
        else
            ::unsetenv (variable);
    }
    // A copy would restore the variable twice, the first time too early.
    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    const char* variable;
    std::optional<std::string> previous;
};

} // namespace

TEST (EsptoolLauncher, PassesOn4xFrom47And5xAndRefusesAnyOtherInPlainWords)
{
    // The package's Contents/MacOS/esptool, on a PATH holding only the shell tools it uses and, per case, an
    // owner's esptool that prints the given version text.
    const juce::File launcher (KORVAN_ESPTOOL_LAUNCHER);
    constexpr const char* kInstall = "Install it for your user with: pipx install 'esptool>=4.7,<6'";
    constexpr const char* kNeeds = "the updater needs esptool 4.x (4.7 or later) or 5.x. ";
    struct Case
    {
        const char* name;
        const char* versionText; // null: no esptool at all
        std::string refusal;     // empty: accepted
        std::optional<esp::Dialect> dialect;
    };
    TempFolder bin;
    const auto tool = bin.file ("esptool").getFullPathName().toStdString();
    // A refusal names the version by major and minor only, 6.0 for 6.0.1, and ends with the
    // install advice. A missing esptool and a silent one have words of their own, as there is no
    // version to name. The last case must be an accepted one, because the run after the loop uses
    // the esptool it leaves behind.
    const std::vector<Case> cases{
        {"missing", nullptr,
         std::string ("esptool was not found. The updater needs esptool 4.x (4.7 or later) or 5.x to write the "
                      "wireless module. ") +
             kInstall,
         std::nullopt},
        {"6.x", "esptool v6.0.1\n6.0.1", "The esptool at " + tool + " is version 6.0; " + kNeeds + kInstall,
         std::nullopt},
        {"3.x", "esptool.py v3.3.3\n3.3.3", "The esptool at " + tool + " is version 3.3; " + kNeeds + kInstall,
         std::nullopt},
        {"4.6", "esptool.py v4.6.2\n4.6.2", "The esptool at " + tool + " is version 4.6; " + kNeeds + kInstall,
         std::nullopt},
        {"silent", "",
         "The esptool at " + tool + " did not tell its version. The updater needs esptool 4.x (4.7 or later) or 5.x. " +
             kInstall,
         std::nullopt},
        {"4.7", "esptool.py v4.7.0\n4.7.0", "", esp::Dialect::v4},
        {"4.12", "esptool.py v4.12.0\n4.12.0", "", esp::Dialect::v4},
        {"5.x", "esptool v5.0.2\n5.0.2", "", esp::Dialect::v5},
    };
    // The launcher uses sed and head, which the reduced PATH would no longer reach. Nothing else
    // is linked, so a launcher that came to need a further program from PATH would fail here.
    for (const char* shellTool : {"sed", "head"})
        ASSERT_EQ (::symlink ((std::string ("/usr/bin/") + shellTool).c_str(),
                              bin.file (shellTool).getFullPathName().toRawUTF8()),
                   0);
    const ScopedVariable path ("PATH", bin.path().getFullPathName().toStdString());
    // HOME goes to the same folder, so an esptool installed under the user's own home cannot take
    // part.
    const ScopedVariable home ("HOME", bin.path().getFullPathName().toStdString());

    for (const auto& c : cases)
    {
        // The first case must find no esptool, and a later one must not inherit the script of the
        // case before.
        bin.file ("esptool").deleteFile();
        if (c.versionText != nullptr)
        {
            // The script answers the word version with the text of the case; otherwise it repeats
            // its arguments and the two terminal variables, which the run after the loop reads.
            // The text stands between single quotes in the script and so must not contain one.
            ASSERT_TRUE (bin.file ("esptool").replaceWithText (
                juce::String ("#!/bin/sh\nif [ \"$1\" = version ]; then printf '%s\\n' '") + c.versionText +
                    "'; exit 0; fi\necho \"owner's esptool: $* (TERM=$TERM NO_COLOR=$NO_COLOR)\"\n",
                false, false, "\n"));
            ASSERT_TRUE (bin.file ("esptool").setExecutePermission (true));
        }
        const auto check = esp::detail::checkTool (launcher);
        // The message after EXPECT_FALSE is built only when the expectation fails, that is when
        // unusable holds a value, so the arrow in it is not applied to an empty one. In the other
        // branch the texts in brackets tell an accepted tool from one refused without words.
        if (c.refusal.empty())
            EXPECT_FALSE (check.unusable) << c.name << ": " << check.unusable->refusal.value_or ("");
        else
            EXPECT_EQ (check.unusable ? check.unusable->refusal.value_or ("(no words)") : "(accepted)", c.refusal)
                << c.name;
        EXPECT_EQ (check.dialect, c.dialect) << c.name;
    }

    // An accepted esptool gets the updater's arguments unchanged, and plain output whatever the terminal.
    const ScopedVariable term ("TERM", "xterm-256color");
    // Runs the launcher with the 5.0.2 esptool of the last case, which prints what it was given.
    // TERM was set to a colour terminal just before, so the value dumb must come from the
    // launcher.
    const auto run = executeCmdAndGetOutput ({launcher.getFullPathName(), "--port", "/dev/ttyACM1", "read-mac"}, {});
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.output.trim(), "owner's esptool: --port /dev/ttyACM1 read-mac (TERM=dumb NO_COLOR=1)");
}

TEST (EspWrapper, BothGenerationsProbeAndWriteInTheirOwnWords)
{
    struct Case
    {
        const char* scenario;
        esp::Dialect dialect;
    };
    const Case cases[] = {
        {"esptool-version=4.7.0\n", esp::Dialect::v4},
        {"esptool-version=4.12.0\n", esp::Dialect::v4},
        {"esptool-version=5.0.2\n", esp::Dialect::v5},
        {"esptool-version=5.3.1\n", esp::Dialect::v5},
        // Written as for a terminal all the same: colours, bars redrawn in place, stages erased.
        {"esptool-version=5.3.1\nesptool-smart=1\n", esp::Dialect::v5},
    };
    const ScopedProduct korvan (&product::getKorvan50Config());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        const ScopedScenario scenario (std::string ("esp-device=present\nstep-ms=20\n") + c.scenario);
        const ScopedLogCapture log;
        const ScopedToolCheck check;
        ASSERT_FALSE (check.unusable);
        // The check has stored the dialect; the probe and the write below take it from there, as
        // neither is given one.
        EXPECT_EQ (esp::detail::decidedDialect(), c.dialect);

        EXPECT_TRUE (esp::isDevicePresent ("/dev/ttyACM1"));
        std::vector<int> progress;
        EXPECT_EQ (esp::updateFirmware ("/dev/ttyACM1", [&] (int p) { progress.push_back (p); }), std::nullopt);
        EXPECT_EQ (scenario.runs ("esptool"), 2); // one probe, one write: each succeeded at once
        ASSERT_FALSE (progress.empty());
        EXPECT_EQ (progress.front(), 0);
        EXPECT_EQ (progress.back(), 100);
        // Equal neighbours pass here, unlike in the progress tests above, which ask for a strict
        // rise.
        EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
        // Each generation's own spelling: 5.x warns about every 4.x word it is given.
        for (const auto& line : log.messages (orn::log::Info))
            EXPECT_EQ (line.find ("Deprecated"), std::string::npos) << line;
    }
}

TEST (EspWrapper, AnUnknownVersionIsNamedAndNothingIsDecided)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    // 3.3.3 and 4.6.2 lie below the accepted versions and 6.0.0 above them; with none the tool
    // tells no version, so only the program can be named.
    for (const char* version : {"3.3.3", "4.6.2", "6.0.0", "none"})
    {
        SCOPED_TRACE (version);
        const ScopedScenario scenario (std::string ("esp-device=present\nstep-ms=0\nesptool-version=") + version +
                                       "\n");
        const ScopedToolCheck check;
        ASSERT_TRUE (check.unusable);
        EXPECT_EQ (check.unusable->program, esptool().getFullPathName().toStdString());
        EXPECT_EQ (check.unusable->version,
                   std::string (version) == "none" ? std::nullopt : std::optional<std::string> (version));
        // A refused version must not leave a dialect behind, or a later write would go ahead with
        // it.
        EXPECT_FALSE (esp::detail::decidedDialect());
        // Asked to write all the same, the wrapper asks again and refuses without starting a write.
        EXPECT_EQ (esp::updateFirmware ("/dev/ttyACM1", {}), flash_tool::WriteFailure{});
        // The questions for the version are not counted as runs, so 0 means that no probe or write
        // was started.
        EXPECT_EQ (scenario.runs ("esptool"), 0);
    }
}
