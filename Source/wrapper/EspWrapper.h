#pragma once

#include <functional>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include "wrapper/Subprocess.h"
#include "wrapper/ToolProgress.h"

/** The user message for a flashing program's output (ESP tool or DFU tool), or an empty string when no known
    error text is in it. Texts are matched without regard to letter case. */
juce::String classifyToolError (const juce::String& output);

namespace esp
{

/** True when the ESP tool reached the wireless module on the port and reported an ESP32-S3. Without a port
    the tool looks for the module itself, which only the Lumet family allows. */
bool isDevicePresent (std::optional<std::string> port);

/** The bundled ESP tool (on Linux the launcher of the owner's own). */
juce::File getEspToolPath();

/** The shipped wireless module firmware version: the lines of its version file joined with ", ". */
std::optional<std::string> getVersionInfo();

/** Writes the four wireless module images. onProgress (may be empty) gets one figure for the whole write: 0 at
    the start, then each rise, the images weighed by their sizes, 100 only once the last image is written.
    error (may be null) receives the user message for a failed write. Refuses, without running the tool, when an
    image is missing, empty or unreadable. */
bool updateFirmware (std::optional<std::string> port, std::function<void (int)> onProgress, std::string* error);

/** Why the ESP tool cannot be used, in the words of the program in its place, or nothing. On Linux the
    application folder's esptool is a launcher for the owner's own esptool, which refuses a missing one or one
    whose output the updater cannot read (not 4.x); asked for its version, it says so and exits with
    detail::kLauncherRefusal. On macOS nothing: the bundle carries the tool itself. */
std::optional<std::string> toolProblem();

namespace detail
{

/** The exit status with which the esptool launcher refuses to run (EX_UNAVAILABLE). */
inline constexpr int kLauncherRefusal = 69;

/** The launcher's refusal when tool, asked for its version, exits with kLauncherRefusal: its output, trimmed
    (a short fixed text when it printed nothing). Nothing for any other outcome, a tool that cannot be started
    included: that is found by the probe. */
std::optional<std::string> launcherRefusal (const juce::File& tool);

/** Whether the application folder's esptool is a launcher that may refuse (Linux) or the tool itself (macOS). */
bool toolIsLauncher();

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

juce::StringArray makeProbeArgs (const juce::File& tool, const std::optional<std::string>& port);
juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder,
                                 const std::optional<std::string>& port);

/** The lines of a version file joined with ", "; nothing when the file does not exist, cannot be read or holds
    only blank lines. */
std::optional<std::string> readVersionFile (const juce::File& file);

/** Whether a firmware image can be handed to a flashing program: a file that exists, is not empty and can be
    opened for reading. Logs an ERROR line naming the image when it cannot. */
bool checkImage (const juce::File& image);

/** A write with a flashing program, shared by both wrappers: at most two runs, 500 ms apart, until one prints
    marker. onProgress (may be empty) gets progress's figure: 0 before the first run, then each rise over both
    runs, so it never goes down. When no run succeeds and error is set, error receives classifyToolError of all
    that both runs printed. */
bool runWrite (const juce::StringArray& args, juce::StringRef marker, ToolProgress& progress,
               std::function<void (int)> onProgress, std::string* error);

bool isDevicePresent (const juce::File& tool, const std::optional<std::string>& port);
bool updateFirmware (const juce::File& tool, const juce::File& imageFolder, const std::optional<std::string>& port,
                     std::function<void (int)> onProgress, std::string* error);

} // namespace detail

} // namespace esp
