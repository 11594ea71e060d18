#pragma once

#include <functional>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include "wrapper/FlashTool.h"
#include "wrapper/Subprocess.h"
#include "wrapper/ToolProgress.h"

namespace esp
{

/** The two esptool generations whose command lines and output the updater knows. */
enum class Dialect
{
    v4, // 4.7 and later 4.x
    v5, // 5.x
};

/** An esptool that the updater cannot use, as found by checkTool(). */
struct UnusableTool
{
    /** The program that was asked. */
    std::string program;
    /** The version it named, or nothing when it named none. */
    std::optional<std::string> version;
    /** On Linux, the launcher's own words when it refused the owner's esptool; then the rest says nothing. */
    std::optional<std::string> refusal;
};

/** Asks the ESP tool for its version and decides the dialect that isDevicePresent and updateFirmware use from
    then on. Nothing when the tool can be used; otherwise what was found. Called once per wireless module half
    before the probe; a probe or write that comes without it asks first. Worker thread. */
std::optional<UnusableTool> checkTool();

/** True when the ESP tool reached the wireless module on the port and reported an ESP32-S3. Without a port
    the tool looks for the module itself, which only the Lumet family allows. */
bool isDevicePresent (std::optional<std::string> port);

/** The bundled ESP tool (on Linux the launcher of the owner's own). */
juce::File getEspToolPath();

/** The shipped wireless module firmware version: the lines of its version file joined with ", ". */
std::optional<std::string> getVersionInfo();

/** Writes the four wireless module images with at most two runs of the ESP tool; nothing on success.

    Success of a run: with esptool 4.x its output holds "Leaving...". With 5.x, which prints no "Leaving...", the
    run exits with status 0 and its output accounts for the whole write: for every image in turn a "Wrote ... at
    0x<offset>" line followed by "Hash of data verified.", then "Hard resetting ..."; the exit status alone is
    never enough.

    onProgress (may be empty) gets one figure for the whole write (WriteProgress): 0 at the start, then each rise,
    never more than what is written, 100 only once the write has ended. onRetry (may be empty) is called when the
    first run has failed and the tool is started a second time; the figure then holds until the second run passes
    it. A failed write's message is the user message for what the runs printed. Refuses, without running the tool
    (and with an empty message), when an image is missing, empty or unreadable. */
std::optional<flash_tool::WriteFailure> updateFirmware (std::optional<std::string> port,
                                                        std::function<void (int)> onProgress,
                                                        std::function<void()> onRetry = {});

namespace detail
{

/** The exit status with which the esptool launcher refuses to run (EX_UNAVAILABLE). */
inline constexpr int kLauncherRefusal = 69;

/** The version named by esptool's "version" output: its banner "esptool.py v4.12.0" (4.x and earlier) or
    "esptool v5.3.1" (5.x) gives "4.12.0" or "5.3.1". Nothing when no line is such a banner. */
std::optional<std::string> versionIn (const juce::String& output);

/** The dialect for a version text: 4.7 and later 4.x, and 5.x; nothing for any other. */
std::optional<Dialect> dialectOf (const std::string& version);

/** What tool says when asked for its version: the dialect to use, or why it cannot be used. */
struct ToolCheck
{
    std::optional<Dialect> dialect;
    std::optional<UnusableTool> unusable;
};
ToolCheck checkTool (const juce::File& tool);

/** Whether the application folder's esptool is a launcher that may refuse (Linux) or the tool itself (macOS). */
bool toolIsLauncher();

/** The dialect decided by the last check, or nothing before the first. */
std::optional<Dialect> decidedDialect();
void setDialect (std::optional<Dialect> dialect);

inline constexpr const char* kChipName = "ESP32-S3";

/** The images of the wireless module folder, with their flash offsets, in writing order. */
struct FlashImage
{
    const char* offset;
    const char* file;
};
inline constexpr FlashImage kFlashImages[] = {
    {"0x0", "bootloader.bin"},
    {"0x8000", "partition-table.bin"},
    {"0xd000", "ota_data_initial.bin"},
    {"0x10000", "esp32-fw.bin"},
};

/** The probe and write command lines: 4.x's spelling, or 5.x's dashed one (5.x still takes 4.x's, with a warning
    per word, until its next major version). */
juce::StringArray makeProbeArgs (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port);
juce::StringArray makeWriteArgs (const juce::File& tool, Dialect dialect, const juce::File& imageFolder,
                                 const std::optional<std::string>& port);

/** Whether a probe's output reports the ESP32-S3: 4.x's "Chip is ESP32-S3", 5.x's "Chip type:" field (under
    "Connected to ESP32-S3 on <port>:"). */
bool probeFoundChip (Dialect dialect, const juce::String& output);

/** Whether one run of the wireless module write succeeded (see updateFirmware): 4.x, its output holds
    "Leaving..."; 5.x, it exited with status 0 and progress, which read the run's output, found it complete. */
bool writeSucceeded (Dialect dialect, const CommandResult& run, const WriteProgress& progress);

bool isDevicePresent (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port);
std::optional<flash_tool::WriteFailure> updateFirmware (const juce::File& tool, Dialect dialect,
                                                        const juce::File& imageFolder,
                                                        const std::optional<std::string>& port,
                                                        std::function<void (int)> onProgress,
                                                        std::function<void()> onRetry = {});

} // namespace detail

} // namespace esp
