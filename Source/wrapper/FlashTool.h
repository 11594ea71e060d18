#pragma once

// flash_tool: what the two flashing programs' wrappers (esp:: for the wireless module, dfu:: for the MCU) share:
// the firmware images and version files they are handed, a write of at most two runs, and the user message for
// what a failed run printed.

#include <functional>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include "wrapper/Subprocess.h"
#include "wrapper/ToolProgress.h"

namespace flash_tool
{

/** The user message for a flashing program's output (ESP tool or DFU tool), or an empty string when no known
    error text is in it. Texts are matched without regard to letter case. */
juce::String classifyToolError (const juce::String& output);

/** Whether a firmware image can be handed to a flashing program: a file that exists, is not empty and can be
    opened for reading. Logs an ERROR line naming the image when it cannot. */
bool checkImage (const juce::File& image);

/** The lines of a version file joined with ", "; nothing when the file does not exist, cannot be read or holds
    only blank lines. */
std::optional<std::string> readVersionFile (const juce::File& file);

/** A shipped firmware version: readVersionFile, with a WARN line "<part> version file not found: <path>" or
    "<part> version file is empty or cannot be read: <path>" when there is none. */
std::optional<std::string> bundledVersion (const juce::File& file, const char* part);

/** How a write that did not succeed ended: the user message for all that its runs printed (classifyToolError),
    empty when none is known or when no run was started (a missing image, no usable tool). */
struct WriteFailure
{
    std::string message;

    friend bool operator== (const WriteFailure&, const WriteFailure&) = default;
};

/** Whether one run of a write succeeded, from its result and the progress that read its output. */
using WriteCheck = std::function<bool (const CommandResult& run, const ToolProgress& progress)>;

/** A write with a flashing program: at most two runs, 500 ms apart, until one succeeds. onProgress (may be empty)
    gets progress's figure: 0 before the first run, then each rise over both runs, so it never goes down. onRetry
    (may be empty) is called before the second run. Nothing when a run succeeded. */
std::optional<WriteFailure> runWrite (const juce::StringArray& args, const WriteCheck& succeeded,
                                      ToolProgress& progress, std::function<void (int)> onProgress,
                                      std::function<void()> onRetry = {});

/** runWrite where a run succeeds when its output contains marker. */
std::optional<WriteFailure> runWrite (const juce::StringArray& args, juce::StringRef marker, ToolProgress& progress,
                                      std::function<void (int)> onProgress);

} // namespace flash_tool
