/*
 * Vets firmware images and version files, and runs a flashing program up to twice, turning a
 * failure into a message for the user. A run's output reaches a callback piece by piece, which
 * collects it for classifyToolError and feeds it to the caller's ToolProgress; the success check
 * then judges the run with that same progress. The collected text and the progress span both runs,
 * so the figure and the final message draw on all that was printed.
 */
#include "wrapper/FlashTool.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "orn/log/Log.h"

namespace
{

// A write runs the tool at most twice.
constexpr int kWriteRuns = 2;

struct ErrorRule
{
    std::initializer_list<const char*> texts;
    const char* message;
};

constexpr const char* kBusyMessage =
    "Another program may be using the device. Close any other app that connects to it (for example the Lumet / "
    "Quillon FX app), unplug and replug the USB cable, then try again. If it keeps happening, restart your "
    "computer and try once more.";
constexpr const char* kNotDetectedMessage =
    "The device was not detected. Use a known-good USB data cable connected directly to the computer (avoid USB "
    "hubs or docks), restart the device and re-enter update mode (hold the power and pair buttons until the power "
    "LED breathes white), then try again.";
constexpr const char* kNotInUpdateModeMessage =
    "The device is not in update mode. Restart the device and re-enter update mode (hold the power and pair "
    "buttons until the power LED breathes white), then try again.";
constexpr const char* kIncompleteMessage =
    "The update did not complete. Keep the device connected with a good data cable (directly, no USB hub), "
    "restart the device, re-enter update mode, and run the update again. If it still fails, restart your "
    "computer; if the problem persists, contact support with the log.";

} // namespace

namespace flash_tool
{

juce::String classifyToolError (const juce::String& output)
{
    // The order decides, not the position in the output: the first rule with a match wins. "A
    // fatal error occurred: Failed to connect" therefore yields the not-detected message, because
    // the general texts of the last rule are tried only after the specific ones.
    static const ErrorRule rules[] = {
        {{"the port is busy", "Could not open", "Access is denied", "Permission denied", "Resource busy",
          "LIBUSB_ERROR_ACCESS", "LIBUSB_ERROR_BUSY"},
         kBusyMessage},
        {{"No DFU capable USB device"}, kNotDetectedMessage},
        {{"No serial data received", "Failed to connect", "Cannot open DFU device", "LIBUSB_ERROR_NO_DEVICE",
          "device disconnected", "no device found"},
         kNotDetectedMessage},
        {{"Wrong boot mode", "needs to be in download mode"}, kNotInUpdateModeMessage},
        {{"A fatal error occurred", "Error during download", "dfu-util:", "The chip stopped responding"},
         kIncompleteMessage},
    };

    for (const auto& rule : rules)
        for (const char* text : rule.texts)
            if (output.containsIgnoreCase (text))
                return rule.message;
    return {};
}

bool checkImage (const juce::File& image)
{
    const auto path = std::filesystem::path (image.getFullPathName().toStdString());
    if (! image.exists())
    {
        ORN_LOG_ERROR ("Firmware image not found: {}", path);
        return false;
    }
    // A directory passes exists() but stops here. Opening a stream is the actual test for read
    // access; the temporary closes it again at once.
    if (! image.existsAsFile() || ! juce::FileInputStream (image).openedOk())
    {
        ORN_LOG_ERROR ("Firmware image cannot be read: {}", path);
        return false;
    }
    if (image.getSize() <= 0)
    {
        ORN_LOG_ERROR ("Firmware image is empty: {}", path);
        return false;
    }
    return true;
}

std::optional<std::string> readVersionFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    juce::StringArray lines;
    lines.addLines (in.readEntireStreamAsString());
    // An empty file would otherwise become an empty version text, shown and compared as if it were one.
    if (std::all_of (lines.begin(), lines.end(), [] (const juce::String& l) { return l.trim().isEmpty(); }))
        return std::nullopt;
    // Lines "1.2" and "3.4" become "1.2, 3.4".
    return lines.joinIntoString (", ").toStdString();
}

std::optional<std::string> bundledVersion (const juce::File& file, const char* part)
{
    auto version = readVersionFile (file);
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    // readVersionFile gives nothing for either cause, so exists() tells them apart for the log; a
    // directory at the path counts as unreadable.
    if (! version && ! file.exists())
        ORN_LOG_WARN ("{} version file not found: {}", part, path);
    else if (! version)
        ORN_LOG_WARN ("{} version file is empty or cannot be read: {}", part, path);
    return version;
}

std::optional<WriteFailure> runWrite (const juce::StringArray& args, const WriteCheck& succeeded,
                                      ToolProgress& progress, std::function<void (int)> onProgress,
                                      std::function<void()> onRetry)
{
    // Gathers the output of both runs, while a CommandResult keeps only the capped beginning of
    // one. Joining the pieces also lets an error text split between two of them be found.
    juce::String captured;
    // The progress reads every run's output, also where nobody is shown the figure: a run's success may rest on
    // its account of the write.
    const OutputCallback callback = [&onProgress, &progress, &captured] (const juce::String& piece)
    {
        captured += piece;
        const auto figure = progress.feed (piece.toStdString());
        if (figure && onProgress)
            onProgress (*figure);
    };

    if (onProgress)
        onProgress (progress.figure());
    bool ok = false;
    // The runs and pauses of executeCmdAndCheckOutput with one retry, each run begun afresh in the progress.
    for (int run = 0; run < kWriteRuns && ! ok; ++run)
    {
        // A stop request before the first run leaves captured empty, so the caller gets a
        // WriteFailure without a message, not success.
        if (subprocess::exitRequested())
            break;
        if (run > 0)
        {
            ORN_LOG_WARN ("The write did not succeed; running {} once more", args[0].toStdString());
            if (onRetry)
                onRetry();
        }
        // Must precede the run, because the check below reads the account that feed() builds
        // during it.
        progress.startRun();
        ok = succeeded (executeCmdAndGetOutput (args, callback), progress);
        // The pause returns false when the thread is asked to exit meanwhile, which gives up the
        // second run.
        if (! ok && ! subprocess::pauseUnlessExiting (subprocess::kRetryPause))
            break;
    }
    if (ok)
        return std::nullopt;
    return WriteFailure{classifyToolError (captured).toStdString()};
}

std::optional<WriteFailure> runWrite (const juce::StringArray& args, juce::StringRef marker, ToolProgress& progress,
                                      std::function<void (int)> onProgress)
{
    const juce::String expected (marker);
    // The lambda's reference to expected stays valid because the called runWrite finishes before
    // this function returns. The search is case-sensitive and sees only the output kept in the
    // CommandResult.
    return runWrite (
        args, [&expected] (const CommandResult& run, const ToolProgress&) { return run.output.contains (expected); },
        progress, std::move (onProgress));
}

} // namespace flash_tool
