/*
 * Finds the current product's DFU-mode device and writes the MCU image to it by running dfu-util.
 * A wait for the device feeds the tool's listing through a line parser and a match on id and USB
 * path; a write checks the image, builds the command line and hands both command and progress
 * reader to flash_tool. Both turn the hub into a USB path afresh on each call, so no device state
 * is kept between them. The public functions supply the bundled tool and image folder to the
 * detail versions, which take them as parameters.
 */
#include "wrapper/DfuWrapper.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "wrapper/Bundle.h"
#include "wrapper/FlashTool.h"
#include "wrapper/Subprocess.h"
#include "wrapper/ToolProgress.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

juce::File getImageFolderPath()
{
    return bundle::getImagesFolder().getChildFile (juce::String (getProductConfig().slug));
}

// Ids are kept as text because the listing is matched by plain string comparison, not by parsed
// numbers.
std::vector<std::string> dfuModeIds()
{
    std::vector<std::string> ids;
    for (const auto pid : getProductConfig().dfuPids)
        ids.push_back (ProductConfig::UsbId{product::kMakerVendorId, pid}.text());
    return ids;
}

/** The DFU-mode device that a listing or a write is about. Where the identified device's USB hub is known, only
    the DFU-mode device on that hub (path: nothing while it is not on the bus); elsewhere any of the product. */
struct IdentifiedDevice
{
    bool pinned = false;
    std::optional<std::string> path;
};

// Three results are possible: not pinned (no hub known, take any device of the product), pinned
// with a path, and pinned without one. Test pinned before reading an absent path as "any device",
// or another unit's device could be matched or written.
IdentifiedDevice identifiedDevice (const std::string& hub)
{
    if (hub.empty())
        return {};
    return {true, usb::findDevicePathOnHub (product::kMakerVendorId, getProductConfig().dfuPids, hub)};
}

} // namespace

namespace dfu
{

juce::File getDfuUtilPath()
{
    return bundle::getProgramsFolder().getChildFile ("dfu-util");
}

namespace detail
{

std::vector<ListedDevice> parseListing (const juce::String& output)
{
    static constexpr std::string_view marker = "Found DFU: [";
    static constexpr std::string_view pathKey = "path=\"";
    std::vector<ListedDevice> devices;
    const auto text = output.toStdString();
    std::size_t start = 0;
    while (start < text.size())
    {
        // npos is the largest size_t, so min picks the nearer terminator and gives npos only when
        // both are absent. Splitting at a lone carriage return as well means "\r\n" yields one
        // extra empty line, which has no marker and is skipped.
        const auto end = std::min (text.find ('\n', start), text.find ('\r', start));
        const std::string_view line =
            std::string_view (text).substr (start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;

        const auto found = line.find (marker);
        if (found == std::string_view::npos)
            continue;
        const auto idStart = found + marker.size();
        const auto idEnd = line.find (']', idStart);
        if (idEnd == std::string_view::npos)
            continue;
        ListedDevice device{std::string (line.substr (idStart, idEnd - idStart)), {}};
        // The path is looked for after the id's closing bracket. A line without a complete
        // path="..." still counts as a device but keeps an empty path, so it matches by id alone
        // and not when a real path is demanded.
        if (const auto key = line.find (pathKey, idEnd); key != std::string_view::npos)
        {
            const auto pathStart = key + pathKey.size();
            const auto pathEnd = line.find ('"', pathStart);
            if (pathEnd != std::string_view::npos)
                device.path = std::string (line.substr (pathStart, pathEnd - pathStart));
        }
        devices.push_back (std::move (device));
    }
    return devices;
}

bool listingShows (const juce::String& output, const std::vector<std::string>& ids,
                   const std::optional<std::string>& path)
{
    const auto devices = parseListing (output);
    return std::any_of (devices.begin(), devices.end(),
                        [&] (const ListedDevice& d) {
                            return std::find (ids.begin(), ids.end(), d.id) != ids.end() && (! path || d.path == *path);
                        });
}

juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder,
                                 const std::optional<std::string>& path)
{
    juce::StringArray args{tool.getFullPathName()};
    // The part before the comma is dfu-util's run-time id and stays blank; the id after it
    // restricts the DFU-mode device.
    args.addTokens (juce::String ("-d ,") + juce::String (getProductConfig().dfuUsbId.text()), " ", "");
    if (path)
    {
        args.add ("-p");
        args.add (juce::String (*path));
    }
    // These fixed options are split at spaces, while file paths go in through add, so a folder
    // name containing spaces stays one argument. In dfu-util, mass-erase is refused without force,
    // and leave makes the device quit DFU mode after the download.
    args.addTokens ("-s 0x90000000:leave:mass-erase:force", " ", "");
    args.removeEmptyStrings();
    args.add ("-D");
    args.add (imageFolder.getChildFile (juce::String (getProductConfig().mcuFirmwareFile)).getFullPathName());
    return args;
}

bool isDevicePresent (const juce::File& tool, int attempts, const std::string& hubId)
{
    const juce::StringArray args{tool.getFullPathName(), "-l"};
    const auto ids = dfuModeIds();

    // Pauses fall between listings, not after the last: 361 attempts make 360 pauses, about three
    // minutes at 500 ms, plus the tool's own running time.
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto result = executeCmdAndGetOutput (args, {});
        // Resolved again in each round because the device may reach the bus while this loop waits.
        // While a pinned device has no path, the listing is ignored even if it shows a matching
        // id.
        const auto wanted = identifiedDevice (hubId);
        if ((! wanted.pinned || wanted.path) && listingShows (result.output, ids, wanted.path))
            return true;
        // A stopping worker ends the wait at once instead of listing on for minutes.
        if (attempt + 1 < attempts && ! subprocess::pauseUnlessExiting (settings::seams().dfuListingPause))
            return false;
    }
    return false;
}

std::optional<flash_tool::WriteFailure> updateFirmware (const juce::File& tool, const juce::File& imageFolder,
                                                        const std::string& hubId, std::function<void (int)> onProgress)
{
    if (! flash_tool::checkImage (imageFolder.getChildFile (juce::String (getProductConfig().mcuFirmwareFile))))
        return flash_tool::WriteFailure{};

    // The path is resolved now instead of being carried over from the presence check, since the
    // device may have gone or re-enumerated in between.
    const auto wanted = identifiedDevice (hubId);
    if (wanted.pinned && ! wanted.path)
    {
        // Only another device's DFU-mode device could be written: write nothing, as when none is attached.
        ORN_LOG_ERROR ("DFU device of the identified device not found on USB hub {}", hubId);
        // Passing dfu-util's own wording through the classifier gives the caller the same failure
        // text as a run of the tool that found no device.
        return flash_tool::WriteFailure{flash_tool::classifyToolError ("No DFU capable USB device").toStdString()};
    }

    DownloadProgress progress;
    return flash_tool::runWrite (makeWriteArgs (tool, imageFolder, wanted.path), "File downloaded successfully",
                                 progress, std::move (onProgress));
}

} // namespace detail

bool isDevicePresent (const std::string& hubId)
{
    return detail::isDevicePresent (getDfuUtilPath(), kListingAttempts, hubId);
}

std::optional<std::string> getVersionInfo()
{
    return flash_tool::bundledVersion (getImageFolderPath().getChildFile ("version.txt"), "MCU");
}

std::optional<flash_tool::WriteFailure> updateFirmware (const std::string& hubId, std::function<void (int)> onProgress)
{
    return detail::updateFirmware (getDfuUtilPath(), getImageFolderPath(), hubId, std::move (onProgress));
}

} // namespace dfu
