#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/ToolTestSupport.h"

namespace
{

using tool_test::ScopedScenario;

// The stand-ins must reject what the real programs reject: a wrong command line is never a silent success.
TEST (StandInTools, RejectWrongCommandLines)
{
    // The device ID here has to match the one in the dfu-util rows below: "-l" must list
    // 2bd9:0504, and the accepted download selects ",2bd9:0504".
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
    // Accepted command lines stand next to rejected ones that differ in one argument, which ties
    // each refusal to that argument. For example, write_flash with "0x0" and the boot image exits
    // with 0, while "0xZZ" with the same image exits with 2. For dfu-util, a bad option, ID or
    // modifier gives 64, but a file that cannot be opened gives 66.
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
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the joined
        // command line tells which row it was.
        EXPECT_EQ (result.exitCode, c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (result.output.contains (c.text)) << c.args.joinIntoString (" ") << "\n" << result.output;
    }
}

// What the real esptool 4.12.0 printed, recorded against an emulated ESP32-S3 (stdout and stderr together).
constexpr const char* kRecordedProbe = "esptool.py v4.12.0\n"
                                       "Serial port /dev/ttyACM1\n"
                                       "Connecting...\n"
                                       "Detecting chip type... ESP32-S3\n"
                                       "Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
                                       "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
                                       "Crystal is 40MHz\n"
                                       "USB mode: USB-Serial/JTAG\n"
                                       "MAC: 34:85:18:00:00:01\n"
                                       "Uploading stub...\n"
                                       "Running stub...\n"
                                       "Stub running...\n"
                                       "MAC: 34:85:18:00:00:01\n"
                                       "Hard resetting via RTS pin...\n";
// This is compared character for character, so even the number of dots after "Connecting" matters.
constexpr const char* kRecordedNoAnswer =
    "esptool.py v4.12.0\n"
    "Serial port /dev/ttyACM1\n"
    "Connecting...........................................\n"
    "\n"
    "A fatal error occurred: Failed to connect to Espressif device: No serial data received.\n"
    "For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html\n";
// Only the shape of this transcript is compared. Its erase ranges end on 4096-byte boundaries:
// 3072 bytes at 0x8000 erase up to 0x8fff, and 163840 bytes (0x28000) at 0x10000 erase up to
// 0x37fff.
constexpr const char* kRecordedWrite =
    "esptool.py v4.12.0\n"
    "Serial port /dev/ttyACM1\n"
    "Connecting...\n"
    "Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
    "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
    "Crystal is 40MHz\n"
    "USB mode: USB-Serial/JTAG\n"
    "MAC: 34:85:18:00:00:01\n"
    "Uploading stub...\n"
    "Running stub...\n"
    "Stub running...\n"
    "Changing baud rate to 460800\n"
    "Changed.\n"
    "Configuring flash size...\n"
    "Flash will be erased from 0x00000000 to 0x00004fff...\n"
    "Flash will be erased from 0x00008000 to 0x00008fff...\n"
    "Flash will be erased from 0x0000d000 to 0x0000efff...\n"
    "Flash will be erased from 0x00010000 to 0x00037fff...\n"
    "Warning: Image file at 0x0 doesn't look like an image file, so not changing any flash settings.\n"
    "Compressed 20480 bytes to 111...\n"
    "Writing at 0x00000000... (100 %)\n"
    "Wrote 20480 bytes (111 compressed) at 0x00000000 in 0.0 seconds (effective 23401.8 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 3072 bytes to 92...\n"
    "Writing at 0x00008000... (100 %)\n"
    "Wrote 3072 bytes (92 compressed) at 0x00008000 in 0.0 seconds (effective 19095.8 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 8192 bytes to 105...\n"
    "Writing at 0x0000d000... (100 %)\n"
    "Wrote 8192 bytes (105 compressed) at 0x0000d000 in 0.0 seconds (effective 23147.6 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 163840 bytes to 248...\n"
    "Writing at 0x00010000... (100 %)\n"
    "Wrote 163840 bytes (248 compressed) at 0x00010000 in 0.0 seconds (effective 284420.2 kbit/s)...\n"
    "Hash of data verified.\n"
    "\n"
    "Leaving...\n"
    "Hard resetting via RTS pin...\n";

/** The lines of a transcript with every number (decimal, or hexadecimal after "0x") written as "#", and a run of
    equal lines as one: the shape of what a tool printed, whatever its data compressed to and how long it took. */
std::vector<std::string> shapeOf (const juce::String& text)
{
    std::vector<std::string> lines;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        std::string shape;
        const auto raw = line.toStdString();
        // The loop header has no increment because both branches move i forward themselves, by a
        // whole number or by one character.
        for (std::size_t i = 0; i < raw.size();)
        {
            // The prefix is tested before the digit, otherwise "0x10" would come out as "#x#"
            // instead of "#". Near the end of the line compare() looks only at the characters that
            // are left, so a final "0" is handled as a decimal digit.
            const bool hex = raw.compare (i, 2, "0x") == 0;
            // The cast is needed because isdigit and isxdigit are undefined for negative char
            // values, which bytes outside ASCII can have.
            if (hex || std::isdigit (static_cast<unsigned char> (raw[i])))
            {
                i += hex ? 2 : 0;
                // Dots belong to the number, so "23401.8" and "4.12.0" each become one "#". Dots
                // that directly follow a number vanish too: "Writing at 0x00008000... (100 %)"
                // turns into "Writing at # (# %)". Both sides of a comparison pass through here,
                // so this loss is the same for both.
                while (i < raw.size() && (std::isxdigit (static_cast<unsigned char> (raw[i])) || raw[i] == '.'))
                    ++i;
                shape += '#';
            }
            else
                shape += raw[i++];
        }
        // Only neighbouring duplicates merge. The four "Flash will be erased" lines become one,
        // and so does any number of progress lines for one image. The Compressed, Writing, Wrote
        // and Hash group still appears once per image, so a skipped image changes the shape.
        if (lines.empty() || lines.back() != shape)
            lines.push_back (shape);
    }
    return lines;
}

TEST (StandInTools, Speaks4xAsTheRecorded4_12_0)
{
    // The updater's own 4.x command lines, to the stand-in.
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50/ESP32bin");
    const auto write =
        esp::detail::makeWriteArgs (juce::File (KORVAN_STANDIN_ESPTOOL), esp::Dialect::v4, images, "/dev/ttyACM1");
    // The port must be the one in the recorded transcripts, because the probe output is compared
    // whole, including its "Serial port /dev/ttyACM1" line.
    const auto probe =
        esp::detail::makeProbeArgs (juce::File (KORVAN_STANDIN_ESPTOOL), esp::Dialect::v4, "/dev/ttyACM1");
    {
        const ScopedScenario scenario ("esp-device=present\nstep-ms=0\n");
        const auto run = executeCmdAndGetOutput (probe, {});
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_EQ (run.output, kRecordedProbe);
        // The data compresses differently here, so the write is compared by its shape.
        const auto written = executeCmdAndGetOutput (write, {});
        EXPECT_EQ (written.exitCode, 0);
        EXPECT_EQ (shapeOf (written.output), shapeOf (kRecordedWrite)) << written.output;
    }
    {
        const ScopedScenario scenario ("esp-device=present\nstep-ms=0\nesptool=no-chip\n");
        const auto run = executeCmdAndGetOutput (probe, {});
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.output, kRecordedNoAnswer);
    }
    {
        // A chip that stops answering in the last image: the traceback of the read that found nothing, then the
        // message, after the lines written so far.
        const ScopedScenario scenario ("esp-device=present\nstep-ms=0\nesptool=stops\n");
        const auto run = executeCmdAndGetOutput (write, {});
        EXPECT_EQ (run.exitCode, 2);
        // Trimming the end first means that the last three entries can be counted back from the
        // message, whatever line breaks follow it.
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        const int traceback = lines.indexOf ("Traceback (most recent call last):");
        // indexOf gives -1 when the line is absent, and 0 would leave nothing before it. Stopping
        // here keeps the index traceback - 1 below valid.
        ASSERT_GT (traceback, 0) << run.output;
        // The prefix fits every address below 0x00100000, so the check does not depend on how far
        // the write got.
        EXPECT_TRUE (lines[traceback - 1].startsWith ("Writing at 0x000")) << run.output;
        EXPECT_EQ (lines[lines.size() - 3], "StopIteration");
        EXPECT_EQ (lines[lines.size() - 2], "");
        EXPECT_EQ (lines[lines.size() - 1], "A fatal error occurred: The chip stopped responding.");
    }
}

TEST (StandInTools, Speaks5xInItsOwnWords)
{
    // The esptool-version key selects the dialect; the scenarios above leave it out and get
    // 4.12.0. Later scenarios in this test are created while this one is still alive, so each
    // command relies on the newest one being in force.
    const ScopedScenario scenario ("esp-device=present\nstep-ms=0\nesptool-version=5.3.1\n");
    const juce::String esptool (KORVAN_STANDIN_ESPTOOL);
    const auto boot = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50/ESP32bin/bootloader.bin");

    EXPECT_EQ (executeCmdAndGetOutput ({esptool, "version"}, {}).output, "esptool v5.3.1\n5.3.1\n");

    const auto probe = executeCmdAndGetOutput ({esptool, "--port", "/dev/ttyACM1", "read-mac"}, {});
    EXPECT_EQ (probe.exitCode, 0);
    EXPECT_TRUE (probe.output.contains ("Connected to ESP32-S3 on /dev/ttyACM1:\n"
                                        "Chip type:          ESP32-S3 (QFN56) (revision v0.2)\n"))
        << probe.output;
    EXPECT_TRUE (probe.output.contains ("Stub flasher running.\n"));
    EXPECT_TRUE (probe.output.contains ("\nMAC:                34:85:18:00:00:01\n"));
    // "Chip is" is how 4.x words this line, so finding it here would mean that the two dialects
    // are mixed.
    EXPECT_FALSE (probe.output.contains ("Chip is"));

    // 4.x's spelling still works, with a warning; the write ends without "Leaving...".
    const auto write = executeCmdAndGetOutput (
        {esptool, "--port", "/dev/ttyACM1", "--before", "default_reset", "write_flash", "0x0", boot.getFullPathName()},
        {});
    EXPECT_EQ (write.exitCode, 0);
    // Both warnings must come before the version banner, the option's first and then the
    // command's.
    EXPECT_TRUE (write.output.startsWith (
        "Warning: Deprecated: Choice 'default_reset' for option '--before' is deprecated. Use 'default-reset' "
        "instead.\nWarning: Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead.\n"
        "esptool v5.3.1\n"))
        << write.output;
    // The progress counts compressed bytes, hence 12288/12288 for an image of 20480 bytes. The
    // expected text stops after "in " because the elapsed time differs from run to run.
    EXPECT_TRUE (write.output.contains ("Writing at 0x00000000 [==============================] 100.0% 12288/12288 "
                                        "bytes... \nWrote 20480 bytes (12288 compressed) at 0x00000000 in "));
    EXPECT_TRUE (write.output.endsWith (" kbit/s).\nHash of data verified.\n\nHard resetting via RTS pin...\n"));
    EXPECT_FALSE (write.output.contains ("Leaving..."));

    // Its errors go to standard error.
    const ScopedScenario failing ("esp-device=present\nstep-ms=0\nesptool-version=5.3.1\nesptool=no-chip\n");
    const auto command = esptool + " --port /dev/ttyACM1 --connect-attempts 1 read-mac";
    const auto outOnly = executeCmdAndGetOutput ({"/bin/sh", "-c", command + " 2>/dev/null"}, {});
    // The order of the redirections matters: standard error is first pointed at the captured
    // stream, and only then is standard output discarded. The other way round, both would go to
    // /dev/null.
    const auto errOnly = executeCmdAndGetOutput ({"/bin/sh", "-c", command + " 2>&1 >/dev/null"}, {});
    EXPECT_EQ (outOnly.output, "esptool v5.3.1\nSerial port /dev/ttyACM1\nConnecting........\n");
    EXPECT_EQ (errOnly.output,
               "\nA fatal error occurred: Failed to connect to Espressif device: No serial data received.\n"
               "For troubleshooting steps visit: "
               "https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html\n");

    // 4.x knows only its own spelling.
    const ScopedScenario four ("esp-device=present\nstep-ms=0\nesptool-version=4.12.0\n");
    const auto dashed = executeCmdAndGetOutput ({esptool, "--port", "/dev/ttyACM1", "read-mac"}, {});
    // A chip that does not answer also gives exit code 2, so the message is needed to show that
    // the command name was refused.
    EXPECT_EQ (dashed.exitCode, 2);
    EXPECT_TRUE (dashed.output.contains ("invalid choice: 'read-mac'")) << dashed.output;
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
    // The failed run counts as well. Each run is a new process, so the count that turns the second
    // one into a success has to live outside the tool.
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
    // Recording runs come first, so the second round also shows that no times file is left over
    // from them.
    for (const bool record : {true, false})
        for (const auto& c : cases)
        {
            const ScopedScenario scenario (std::string ("esp-device=present\ndfu-devices=2bd9:0504\nstep-ms=0\n") +
                                           (record ? "record-times=1\n" : ""));
            // The times file is looked for beside the scenario file named by the environment
            // variable, so the variable must be set by this point.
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
            // Splitting at carriage returns as well gives each redraw of a progress bar its own
            // piece; otherwise a bar redrawn on one line would yield a single percentage.
            pieces.addTokens (result.output, "\r\n", "");
            for (const auto& piece : pieces)
                if (const int percent = parseLastPercent (piece); percent >= 0)
                    printed.push_back (percent);

            juce::StringArray lines;
            times.readLines (lines);
            // Empty entries would upset the position check below, which expects "end" in the very
            // last line.
            lines.removeEmptyStrings();
            ASSERT_GE (lines.size(), 2) << c.tool;
            std::vector<int> noted;
            juce::int64 previous = 0;
            for (int i = 0; i < lines.size(); ++i)
            {
                juce::StringArray fields;
                fields.addTokens (lines[i], " ", "");
                // A line holds the tool, the kind of event and a time, and a percent line has its
                // value before the time. Field 2 is therefore a percentage only when the kind is
                // "percent", while the time is always read from the last field.
                ASSERT_GE (fields.size(), 3) << lines[i];
                EXPECT_EQ (fields[0], c.tool);
                const auto what = fields[1];
                EXPECT_EQ (what, i == 0 ? "start" : i == lines.size() - 1 ? "end" : "percent") << lines[i];
                if (what == "percent")
                    noted.push_back (fields[2].getIntValue());
                // A 32-bit int would overflow at 2147483647, which is about 2.1 seconds in
                // nanoseconds, so the time is read as 64 bits.
                const auto ns = fields[fields.size() - 1].getLargeIntValue();
                // Equal times are allowed, since two events may fall on the same clock reading.
                EXPECT_GE (ns, previous) << lines[i];
                previous = ns;
            }
            // Comparing whole vectors checks order and repeats too: a percentage printed twice
            // must be noted twice.
            EXPECT_EQ (noted, printed) << c.tool;
            // Two empty lists would pass the comparison above, and back() on an empty vector is
            // undefined.
            ASSERT_FALSE (noted.empty()) << c.tool;
            EXPECT_EQ (noted.back(), 100) << c.tool;
        }
}

TEST (StandInTools, HangingToolIsStoppedAtTheLimit)
{
    const ScopedScenario scenario ("esp-device=present\nesptool=hang\n");
    // This overload takes a time limit, so a tool that never ends by itself holds up the test for
    // roughly 800 ms.
    const auto result = subprocess::detail::executeCmdAndGetOutput (
        {KORVAN_STANDIN_ESPTOOL, "--port", "/dev/ttyACM0", "read_mac"}, {}, std::chrono::milliseconds (800));
    // What was printed before the stop must still be returned, including the last line, which has
    // no line break yet.
    EXPECT_EQ (result.output, "esptool.py v4.12.0\nSerial port /dev/ttyACM0\nConnecting...");
    // Death by a signal is reported the way a shell does it, as 128 plus the signal number:
    // SIGKILL is 9, which gives 137.
    EXPECT_EQ (result.exitCode, 128 + 9);
}

} // namespace
