#include "wrapper/EspWrapper.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "wrapper/Bundle.h"

namespace
{

juce::File getImageFolderPath (const ProductConfig& model)
{
    return bundle::getImagesFolder().getChildFile (juce::String (model.slug)).getChildFile ("ESP32bin");
}

// A write, and a probe, run the tool at most twice.
constexpr int kWriteRuns = 2;
constexpr int kProbeRuns = 2;

/** A Korvan's module is written and probed only on the port found for it; the tool's own search could find
    another device's module. */
bool needsPort (const ProductConfig& model, const std::optional<std::string>& port)
{
    return ! port.has_value() && model.isKorvanFamily();
}

void addPort (juce::StringArray& args, const std::optional<std::string>& port)
{
    if (port)
        args.addArray ({"--port", juce::String (*port)});
}

void addTokens (juce::StringArray& args, const char* text)
{
    args.addTokens (text, " ", "");
    args.removeEmptyStrings();
}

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

juce::String classifyToolError (const juce::String& output)
{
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

namespace esp
{

juce::File getEspToolPath()
{
    return bundle::getProgramsFolder().getChildFile ("esptool");
}

namespace detail
{

namespace
{

// What the last check decided: -1 before the first, otherwise the Dialect's value. Written and read on the worker
// thread; atomic so that a test thread may read it too.
std::atomic<int> g_dialect{-1};

const char* probeTokens (Dialect dialect)
{
    return dialect == Dialect::v5 ? "--connect-attempts 8 read-mac" : "--connect-attempts 8 read_mac";
}

const char* writeTokens (Dialect dialect)
{
    if (dialect == Dialect::v5)
        return "--connect-attempts 8 -b 460800 --before default-reset --after hard-reset --chip esp32s3 "
               "write-flash --flash-mode dio --flash-freq 80m --flash-size 4MB";
    return "--connect-attempts 8 -b 460800 --before default_reset --after hard_reset --chip esp32s3 "
           "write_flash --flash_mode dio --flash_freq 80m --flash_size 4MB";
}

/** The leading "<digits>.<digits>[.<digits>...]" of text, or nothing. */
std::optional<std::string> dottedNumbers (std::string_view text)
{
    std::size_t end = 0;
    int fields = 0;
    while (end < text.size())
    {
        const auto fieldStart = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == fieldStart)
            break;
        ++fields;
        if (end + 1 < text.size() && text[end] == '.' && text[end + 1] >= '0' && text[end + 1] <= '9')
            ++end;
        else
            break;
    }
    if (fields < 2)
        return std::nullopt;
    return std::string (text.substr (0, end));
}

/** Runs the command up to runs times, 500 ms apart, until a run satisfies succeeded: executeCmdAndCheckOutput with
    another test of the run. */
bool runUntil (const juce::StringArray& args, int runs, const std::function<bool (const CommandResult&)>& succeeded)
{
    for (int run = 0; run < runs; ++run)
    {
        if (subprocess::exitRequested())
            return false;
        if (succeeded (executeCmdAndGetOutput (args, {})))
            return true;
        if (! subprocess::pauseUnlessExiting (subprocess::kRetryPause))
            return false;
    }
    return false;
}

} // namespace

std::optional<std::string> versionIn (const juce::String& output)
{
    for (const auto& line : OutputLines::split (output.toStdString()))
    {
        std::string_view text (line);
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        for (const std::string_view banner : {"esptool.py v", "esptool v"})
            if (text.starts_with (banner))
                if (auto version = dottedNumbers (text.substr (banner.size())))
                    return version;
    }
    return std::nullopt;
}

std::optional<Dialect> dialectOf (const std::string& version)
{
    const auto fields = juce::StringArray::fromTokens (juce::String (version), ".", "");
    if (fields.size() < 2 || ! fields[0].containsOnly ("0123456789") || ! fields[1].containsOnly ("0123456789"))
        return std::nullopt;
    // Long digit runs would overflow getIntValue: no supported version has one.
    if (fields[0].length() > 3 || fields[1].length() > 3)
        return std::nullopt;
    const int major = fields[0].getIntValue();
    const int minor = fields[1].getIntValue();
    if (major == 4 && minor >= 7)
        return Dialect::v4;
    if (major == 5)
        return Dialect::v5;
    return std::nullopt;
}

ToolCheck checkTool (const juce::File& tool)
{
    const auto program = tool.getFullPathName().toStdString();
    const auto result = executeCmdAndGetOutput (juce::StringArray{tool.getFullPathName(), "version"}, {});
    if (toolIsLauncher() && result.exitCode == kLauncherRefusal)
    {
        const auto text = result.output.trim();
        return {std::nullopt,
                UnusableTool{program, std::nullopt,
                             text.isEmpty() ? std::string ("The esptool program cannot be used. Install esptool 4.x "
                                                           "(4.7 or later) or 5.x, then try again.")
                                            : text.toStdString()}};
    }
    const auto version = versionIn (result.output);
    if (const auto dialect = version ? dialectOf (*version) : std::nullopt)
    {
        ORN_LOG_INFO ("esptool {}: using its {} command lines and output", *version,
                      *dialect == Dialect::v5 ? "5.x" : "4.x");
        return {dialect, std::nullopt};
    }
    ORN_LOG_ERROR ("esptool cannot be used: {} is {}; 4.x (4.7 or later) or 5.x is needed",
                   std::filesystem::path (program),
                   version ? "version " + *version : std::string ("of no version it would tell"));
    return {std::nullopt, UnusableTool{program, version, std::nullopt}};
}

std::optional<Dialect> decidedDialect()
{
    const int value = g_dialect.load();
    if (value < 0)
        return std::nullopt;
    return static_cast<Dialect> (value);
}

void setDialect (std::optional<Dialect> dialect)
{
    g_dialect.store (dialect ? static_cast<int> (*dialect) : -1);
}

juce::StringArray makeProbeArgs (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, probeTokens (dialect));
    return args;
}

juce::StringArray makeWriteArgs (const juce::File& tool, Dialect dialect, const juce::File& imageFolder,
                                 const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, writeTokens (dialect));
    for (const auto& image : kFlashImages)
    {
        args.add (image.offset);
        args.add (imageFolder.getChildFile (image.file).getFullPathName());
    }
    return args;
}

bool probeFoundChip (Dialect dialect, const juce::String& output)
{
    if (dialect == Dialect::v4)
        return output.contains (juce::String ("Chip is ") + kChipName);
    // "Chip type:          ESP32-S3 (QFN56) (revision v0.2)": the value after the padding.
    for (const auto& line : OutputLines::split (output.toStdString()))
    {
        std::string_view text (line);
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        if (! text.starts_with ("Chip type:"))
            continue;
        text.remove_prefix (std::string_view ("Chip type:").size());
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        const std::string_view chip (kChipName);
        if (text.starts_with (chip) && (text.size() == chip.size() || text[chip.size()] == ' '))
            return true;
    }
    return false;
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
    return lines.joinIntoString (", ").toStdString();
}

bool checkImage (const juce::File& image)
{
    const auto path = std::filesystem::path (image.getFullPathName().toStdString());
    if (! image.exists())
    {
        ORN_LOG_ERROR ("Firmware image not found: {}", path);
        return false;
    }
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

bool writeSucceeded (Dialect dialect, const CommandResult& run, const WriteProgress& progress)
{
    if (dialect == Dialect::v5)
        return run.exitCode == 0 && progress.runComplete();
    return run.output.contains ("Leaving...");
}

bool runWrite (const juce::StringArray& args, const WriteCheck& succeeded, ToolProgress& progress,
               std::function<void (int)> onProgress, std::string* error, std::function<void()> onRetry)
{
    juce::String captured;
    // The progress reads every run's output, also where nobody is shown the figure: a run's success may rest on
    // its account of the write.
    const OutputCallback callback = [&onProgress, &progress, error, &captured] (const juce::String& piece)
    {
        if (error != nullptr)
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
        if (subprocess::exitRequested())
            break;
        if (run > 0)
        {
            ORN_LOG_WARN ("The write did not succeed; running {} once more", args[0].toStdString());
            if (onRetry)
                onRetry();
        }
        progress.startRun();
        ok = succeeded (executeCmdAndGetOutput (args, callback), progress);
        if (! ok && ! subprocess::pauseUnlessExiting (subprocess::kRetryPause))
            break;
    }
    if (! ok && error != nullptr)
        *error = classifyToolError (captured).toStdString();
    return ok;
}

bool runWrite (const juce::StringArray& args, juce::StringRef marker, ToolProgress& progress,
               std::function<void (int)> onProgress, std::string* error)
{
    const juce::String expected (marker);
    return runWrite (
        args, [&expected] (const CommandResult& run, const ToolProgress&) { return run.output.contains (expected); },
        progress, std::move (onProgress), error);
}

bool isDevicePresent (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port)
{
    return runUntil (makeProbeArgs (tool, dialect, port), kProbeRuns,
                     [dialect] (const CommandResult& run) { return probeFoundChip (dialect, run.output); });
}

bool updateFirmware (const juce::File& tool, Dialect dialect, const juce::File& imageFolder,
                     const std::optional<std::string>& port, std::function<void (int)> onProgress, std::string* error,
                     std::function<void()> onRetry)
{
    for (const auto& image : kFlashImages)
    {
        if (! checkImage (imageFolder.getChildFile (image.file)))
        {
            if (error != nullptr)
                error->clear();
            return false;
        }
    }

    std::vector<WriteProgress::Image> images;
    for (const auto& image : kFlashImages)
        images.push_back ({std::strtoull (image.offset, nullptr, 16), imageFolder.getChildFile (image.file).getSize()});
    WriteProgress progress (std::move (images));

    const WriteCheck succeeded = [dialect, &progress] (const CommandResult& run, const ToolProgress&)
    { return writeSucceeded (dialect, run, progress); };
    return runWrite (makeWriteArgs (tool, dialect, imageFolder, port), succeeded, progress, std::move (onProgress),
                     error, std::move (onRetry));
}

} // namespace detail

namespace
{

/** The dialect of the last check, or of a check made now when there was none. */
std::optional<Dialect> dialectToUse()
{
    if (const auto dialect = detail::decidedDialect())
        return dialect;
    checkTool();
    return detail::decidedDialect();
}

} // namespace

std::optional<UnusableTool> checkTool()
{
    auto check = detail::checkTool (getEspToolPath());
    detail::setDialect (check.dialect);
    return std::move (check.unusable);
}

bool isDevicePresent (const ProductConfig& model, std::optional<std::string> port)
{
    // A missing port is refused before the tool is asked anything; the dialect plays no part then.
    if (needsPort (model, port))
    {
        ORN_LOG_WARN ("ESP32 port not specified, treating as not present");
        return false;
    }
    const auto dialect = dialectToUse();
    return dialect && detail::isDevicePresent (getEspToolPath(), *dialect, port);
}

std::optional<std::string> getVersionInfo (const ProductConfig& model)
{
    const auto file = getImageFolderPath (model).getChildFile ("version.txt");
    auto version = detail::readVersionFile (file);
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    if (! version && ! file.exists())
        ORN_LOG_WARN ("ESP version file not found: {}", path);
    else if (! version)
        ORN_LOG_WARN ("ESP version file is empty or cannot be read: {}", path);
    return version;
}

bool updateFirmware (const ProductConfig& model, std::optional<std::string> port, std::function<void (int)> onProgress,
                     std::string* error, std::function<void()> onRetry)
{
    if (needsPort (model, port)) // refused as above
    {
        ORN_LOG_ERROR ("ESP32 port not specified, refusing to flash");
        return false;
    }
    const auto dialect = dialectToUse();
    if (! dialect)
    {
        ORN_LOG_ERROR ("esptool cannot be used, refusing to flash");
        if (error != nullptr)
            error->clear();
        return false;
    }
    return detail::updateFirmware (getEspToolPath(), *dialect, getImageFolderPath (model), port, std::move (onProgress),
                                   error, std::move (onRetry));
}

} // namespace esp
