#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "wrapper/Subprocess.h"
#include "wrapper/ToolTestSupport.h"

namespace
{

using tool_test::ScopedScenario;

// The stand-ins must reject what the real programs reject: a wrong command line is never a silent success.
TEST (StandInTools, RejectWrongCommandLines)
{
    const ScopedScenario scenario ("esp-device=present\ndfu-devices=2bd9:0504\nstep-ms=0\n");
    const juce::String esptool (KORVAN_STANDIN_ESPTOOL);
    const juce::String dfuUtil (KORVAN_STANDIN_DFU_UTIL);
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50");
    const auto boot = images.getChildFile ("ESP32bin/bootloader.bin").getFullPathName();
    const auto mcu = images.getChildFile ("mcu-fw.bin").getFullPathName();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* text;
    };
    const Case cases[] = {
        {{esptool, "--port", "/dev/ttyACM0", "read_mac"}, 0, "Chip is ESP32-S3"},
        {{esptool, "--port", "/dev/ttyACM0", "--bogus", "read_mac"}, 2, "unrecognized arguments: --bogus"},
        {{esptool, "--port", "/dev/ttyACM0", "erase_everything"}, 2, "invalid choice"},
        {{esptool, "--chip", "esp99", "read_mac"}, 2, "invalid choice: 'esp99'"},
        {{esptool, "--port", "/dev/ttyACM0", "write_flash", "0x0"}, 2, "alternating pairs"},
        {{esptool, "--port", "/dev/ttyACM0", "write_flash", "0xZZ", boot}, 2, "must be a number"},
        {{esptool, "--port", "/dev/ttyACM0", "write_flash", "0x0", "/nonexistent.bin"}, 2, "can't open"},
        {{esptool, "--port", "/dev/ttyACM0", "write_flash", "--flash_mode", "fast", "0x0", boot},
         2,
         "invalid choice: 'fast'"},
        {{esptool, "--port", "/dev/ttyACM0", "write_flash", "0x0", boot}, 0, "Leaving..."},
        {{dfuUtil, "-l"}, 0, "Found DFU: [2bd9:0504]"},
        {{dfuUtil, "-x"}, 64, "invalid option -- 'x'"},
        {{dfuUtil, "-d", ",2bd9:05g4", "-D", mcu}, 64, "Invalid device ID"},
        {{dfuUtil, "-d", "2bd9", "-D", mcu}, 64, "Invalid device ID"},
        {{dfuUtil, "-d", ",2bd9:0504", "-s", "0x90000000:leave:bogus", "-D", mcu}, 64, "Invalid dfuse modifier"},
        {{dfuUtil, "-d", ",2bd9:0504", "-D", "/nonexistent.bin"}, 66, "Could not open file"},
        {{dfuUtil, "-d", ",2bd9:0504"}, 64, "You need to specify one of -D or -U"},
        {{dfuUtil, "-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D", mcu},
         0,
         "File downloaded successfully"},
    };
    for (const auto& c : cases)
    {
        const auto result = executeCmdAndGetOutput (c.args, {});
        EXPECT_EQ (result.exitCode, c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (result.output.contains (c.text)) << c.args.joinIntoString (" ") << "\n" << result.output;
    }
}

TEST (StandInTools, OutcomesFollowTheRunCount)
{
    const ScopedScenario scenario ("esp-device=present\nesptool=fail-once\nstep-ms=0\n");
    const juce::StringArray probe{KORVAN_STANDIN_ESPTOOL, "--port", "/dev/ttyACM0", "read_mac"};
    const auto first = executeCmdAndGetOutput (probe, {});
    EXPECT_EQ (first.exitCode, 2);
    EXPECT_TRUE (first.output.contains ("A fatal error occurred: The chip stopped responding."));
    const auto second = executeCmdAndGetOutput (probe, {});
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_TRUE (second.output.contains ("Chip is ESP32-S3"));
    EXPECT_EQ (scenario.runs ("esptool"), 2);
}

// Asked to, each run notes its start, every percentage it prints (in the order printed) and its end; the
// benchmark's floor and progress latency rest on these times.
TEST (StandInTools, RecordedTimesFollowWhatTheToolsPrint)
{
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50");
    const juce::String boot = images.getChildFile ("ESP32bin/bootloader.bin").getFullPathName();
    const juce::String mcu = images.getChildFile ("mcu-fw.bin").getFullPathName();
    const struct
    {
        juce::StringArray args;
        const char* tool;
    } cases[] = {
        {{KORVAN_STANDIN_ESPTOOL, "--port", "/dev/ttyACM0", "write_flash", "0x0", boot}, "esptool"},
        {{KORVAN_STANDIN_DFU_UTIL, "-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D", mcu},
         "dfu-util"},
    };
    for (const bool record : {true, false})
        for (const auto& c : cases)
        {
            const ScopedScenario scenario (std::string ("esp-device=present\ndfu-devices=2bd9:0504\nstep-ms=0\n") +
                                           (record ? "record-times=1\n" : ""));
            const auto times = juce::File (std::getenv ("KORVAN_SIM_SCENARIO")).getSiblingFile ("scenario.txt.times");
            const auto result = executeCmdAndGetOutput (c.args, {});
            ASSERT_EQ (result.exitCode, 0) << result.output;
            if (! record)
            {
                EXPECT_FALSE (times.exists()) << c.tool;
                continue;
            }

            // The percentages of the output, in order: "(N %)" lines of esptool, "N%" bars of dfu-util.
            std::vector<int> printed;
            juce::StringArray pieces;
            pieces.addTokens (result.output, "\r\n", "");
            for (const auto& piece : pieces)
                if (const int percent = parseLastPercent (piece); percent >= 0)
                    printed.push_back (percent);

            juce::StringArray lines;
            times.readLines (lines);
            lines.removeEmptyStrings();
            ASSERT_GE (lines.size(), 2) << c.tool;
            std::vector<int> noted;
            juce::int64 previous = 0;
            for (int i = 0; i < lines.size(); ++i)
            {
                juce::StringArray fields;
                fields.addTokens (lines[i], " ", "");
                ASSERT_GE (fields.size(), 3) << lines[i];
                EXPECT_EQ (fields[0], c.tool);
                const auto what = fields[1];
                EXPECT_EQ (what, i == 0 ? "start" : i == lines.size() - 1 ? "end" : "percent") << lines[i];
                if (what == "percent")
                    noted.push_back (fields[2].getIntValue());
                const auto ns = fields[fields.size() - 1].getLargeIntValue();
                EXPECT_GE (ns, previous) << lines[i];
                previous = ns;
            }
            EXPECT_EQ (noted, printed) << c.tool;
            ASSERT_FALSE (noted.empty()) << c.tool;
            EXPECT_EQ (noted.back(), 100) << c.tool;
        }
}

TEST (StandInTools, HangingToolIsStoppedAtTheLimit)
{
    const ScopedScenario scenario ("esp-device=present\nesptool=hang\n");
    const auto result = subprocess::detail::executeCmdAndGetOutput (
        {KORVAN_STANDIN_ESPTOOL, "--port", "/dev/ttyACM0", "read_mac"}, {}, std::chrono::milliseconds (800));
    EXPECT_EQ (result.output, "esptool.py v4.12.0\nSerial port /dev/ttyACM0\nConnecting...");
    EXPECT_EQ (result.exitCode, 128 + 9);
}

} // namespace
