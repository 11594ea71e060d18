#include "wrapper/DfuWrapper.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "wrapper/Bundle.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/ToolProgress.h"

namespace
{

const juce::File& getFolderPath()
{
    static const juce::File folder = bundle::getContentsFolder();
    return folder;
}

const juce::File& getDfuUtilPath()
{
    static const juce::File tool = getFolderPath().getChildFile ("MacOS").getChildFile ("dfu-util");
    return tool;
}

juce::File getImageFolderPath()
{
    return bundle::getImagesFolder().getChildFile (juce::String (getProductConfig().slug));
}

struct DfuTarget
{
    std::string text; // the id as the listing shows it
    std::uint16_t pid;
};

} // namespace

namespace dfu
{

namespace detail
{

std::chrono::milliseconds g_listingPause{500};

juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder)
{
    juce::StringArray args{tool.getFullPathName()};
    args.addTokens (juce::String ("-d ,") + juce::String (getProductConfig().dfuUsbId), " ", "");
    args.addTokens ("-s 0x90000000:leave:mass-erase:force", " ", "");
    args.removeEmptyStrings();
    args.add ("-D");
    args.add (imageFolder.getChildFile (juce::String (getProductConfig().mcuFirmwareFile)).getFullPathName());
    return args;
}

bool isDevicePresent (const juce::File& tool, int attempts)
{
    const juce::StringArray args{tool.getFullPathName(), "-l"};

    std::vector<DfuTarget> targets;
    for (const auto pid : ProductConfig::parsePidList (getProductConfig().dfuPids))
        targets.push_back ({fmt::format ("2bd9:{:04x}", pid), pid});

    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto result = executeCmdAndGetOutput (args, {});
        for (const auto& target : targets)
            if (result.output.contains (juce::String (target.text)))
                return true;
        // A stopping worker ends the wait at once instead of listing on for minutes.
        if (attempt + 1 < attempts && ! subprocess::pauseUnlessExiting (g_listingPause))
            return false;
    }
    return false;
}

bool updateFirmware (const juce::File& tool, const juce::File& imageFolder, std::function<void (int)> onProgress,
                     std::string* error)
{
    if (! esp::detail::checkImage (imageFolder.getChildFile (juce::String (getProductConfig().mcuFirmwareFile))))
    {
        if (error != nullptr)
            error->clear();
        return false;
    }

    DownloadProgress progress;
    return esp::detail::runWrite (makeWriteArgs (tool, imageFolder), "File downloaded successfully", progress,
                                  std::move (onProgress), error);
}

} // namespace detail

bool isDevicePresent()
{
    return detail::isDevicePresent (getDfuUtilPath(), kListingAttempts);
}

std::optional<std::string> getVersionInfo()
{
    const auto file = getImageFolderPath().getChildFile ("version.txt");
    auto version = esp::detail::readVersionFile (file);
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    if (! version && ! file.exists())
        ORN_LOG_WARN ("MCU version file not found: {}", path);
    else if (! version)
        ORN_LOG_WARN ("MCU version file is empty or cannot be read: {}", path);
    return version;
}

bool updateFirmware (std::function<void (int)> onProgress, std::string* error)
{
    return detail::updateFirmware (getDfuUtilPath(), getImageFolderPath(), std::move (onProgress), error);
}

} // namespace dfu
