#include "wrapper/EspWrapper.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "wrapper/Bundle.h"

namespace
{

juce::File getImageFolderPath()
{
    return bundle::getImagesFolder().getChildFile (juce::String (getProductConfig().slug)).getChildFile ("ESP32bin");
}

// A write runs the tool at most twice.
constexpr int kWriteRuns = 2;

bool needsPort (const std::optional<std::string>& port)
{
    return ! port.has_value() && getProductConfig().isKorvanFamily();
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

juce::StringArray makeProbeArgs (const juce::File& tool, const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, "--connect-attempts 8 read_mac");
    return args;
}

juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder,
                                 const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, "--connect-attempts 8 -b 460800 --before default_reset --after hard_reset --chip esp32s3 "
                     "write_flash --flash_mode dio --flash_freq 80m --flash_size 4MB");
    for (const auto& image : kFlashImages)
    {
        args.add (image.offset);
        args.add (imageFolder.getChildFile (image.file).getFullPathName());
    }
    return args;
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

bool runWrite (const juce::StringArray& args, juce::StringRef marker, ToolProgress& progress,
               std::function<void (int)> onProgress, std::string* error)
{
    juce::String captured;
    OutputCallback callback;
    if (error != nullptr || onProgress)
        callback = [&onProgress, &progress, error, &captured] (const juce::String& piece)
        {
            if (error != nullptr)
                captured += piece;
            if (onProgress)
                if (const auto figure = progress.feed (piece.toStdString()))
                    onProgress (*figure);
        };

    if (onProgress)
        onProgress (progress.figure());
    bool ok = false;
    // The runs and pauses of executeCmdAndCheckOutput with one retry, each run begun afresh in the progress.
    for (int run = 0; run < kWriteRuns && ! ok; ++run)
    {
        progress.startRun();
        ok = executeCmdAndCheckOutput (args, marker, 0, callback);
    }
    if (! ok && error != nullptr)
        *error = classifyToolError (captured).toStdString();
    return ok;
}

bool isDevicePresent (const juce::File& tool, const std::optional<std::string>& port)
{
    if (needsPort (port))
    {
        ORN_LOG_WARN ("ESP32 port not specified, treating as not present");
        return false;
    }
    return executeCmdAndCheckOutput (makeProbeArgs (tool, port), juce::String ("Chip is ") + kChipName, 1, {});
}

bool updateFirmware (const juce::File& tool, const juce::File& imageFolder, const std::optional<std::string>& port,
                     std::function<void (int)> onProgress, std::string* error)
{
    if (needsPort (port))
    {
        ORN_LOG_ERROR ("ESP32 port not specified, refusing to flash");
        return false;
    }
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
    return runWrite (makeWriteArgs (tool, imageFolder, port), "Leaving...", progress, std::move (onProgress), error);
}

std::optional<std::string> launcherRefusal (const juce::File& tool)
{
    const auto result = executeCmdAndGetOutput (juce::StringArray{tool.getFullPathName(), "version"}, {});
    if (result.exitCode != kLauncherRefusal)
        return std::nullopt;
    const auto text = result.output.trim();
    if (text.isEmpty())
        return std::string ("The esptool program cannot be used. Install esptool 4.x, then try again.");
    return text.toStdString();
}

} // namespace detail

bool isDevicePresent (std::optional<std::string> port)
{
    return detail::isDevicePresent (getEspToolPath(), port);
}

std::optional<std::string> getVersionInfo()
{
    const auto file = getImageFolderPath().getChildFile ("version.txt");
    auto version = detail::readVersionFile (file);
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    if (! version && ! file.exists())
        ORN_LOG_WARN ("ESP version file not found: {}", path);
    else if (! version)
        ORN_LOG_WARN ("ESP version file is empty or cannot be read: {}", path);
    return version;
}

std::optional<std::string> toolProblem()
{
    if (! detail::toolIsLauncher())
        return std::nullopt;
    return detail::launcherRefusal (getEspToolPath());
}

bool updateFirmware (std::optional<std::string> port, std::function<void (int)> onProgress, std::string* error)
{
    return detail::updateFirmware (getEspToolPath(), getImageFolderPath(), port, std::move (onProgress), error);
}

} // namespace esp
