#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "wrapper/FlashTool.h"

namespace dfu
{

inline constexpr int kListingAttempts = 361;

/** Waits, listing DFU devices every 500 ms (361 listings), until the tool lists a DFU-mode device of the current
    product ("Found DFU:" with one of its DFU-mode ids); a device the tool only names in an error line (one it
    cannot open) is not present. hubId: the identified device's USB hub, or empty where it is not known; where it is
    known (on Linux), only that device's own DFU-mode device counts. False when it never is listed, or when the
    calling thread is asked to exit. */
bool isDevicePresent (const std::string& hubId);

/** The bundled DFU tool. */
juce::File getDfuUtilPath();

/** The shipped MCU firmware version: the lines of its version file joined with ", ". */
std::optional<std::string> getVersionInfo();

/** Writes the MCU firmware of the current product. onProgress (may be empty) gets the figure of the tool's
    Download bar: 0 at the start, then each rise (the Erase bar before it does not count). Nothing on success; the
    failure as for esp::updateFirmware, and as there, a missing, empty or unreadable image is refused without
    running the tool. hubId as for isDevicePresent: where it is known, the tool is pointed at that device's
    DFU-mode device by its USB path (-p), and nothing is written while that device is not on the bus. */
std::optional<flash_tool::WriteFailure> updateFirmware (const std::string& hubId, std::function<void (int)> onProgress);

namespace detail
{

/** One DFU-mode device of a listing. */
struct ListedDevice
{
    std::string id;   // "2bd9:0504", as printed
    std::string path; // the USB path, "1-2.1.1"

    friend bool operator== (const ListedDevice&, const ListedDevice&) = default;
};

/** The devices of the listing's "Found DFU: [vid:pid] ..., path="..."" lines, in order (one per alternate
    setting). Run-time devices ("Found Runtime:") and error lines are not DFU-mode devices. */
std::vector<ListedDevice> parseListing (const juce::String& output);

/** Whether the listing shows a DFU-mode device with one of ids (compared exactly: lower-case hexadecimal), and
    when path is given, at that USB path. */
bool listingShows (const juce::String& output, const std::vector<std::string>& ids,
                   const std::optional<std::string>& path);

/** The DFU tool's arguments for writing the image; path, when given, selects the device by its USB path. */
juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder,
                                 const std::optional<std::string>& path = std::nullopt);

bool isDevicePresent (const juce::File& tool, int attempts, const std::string& hubId);
std::optional<flash_tool::WriteFailure> updateFirmware (const juce::File& tool, const juce::File& imageFolder,
                                                        const std::string& hubId, std::function<void (int)> onProgress);

} // namespace detail

} // namespace dfu
