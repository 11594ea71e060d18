#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

namespace dfu
{

inline constexpr int kListingAttempts = 361;

/** Waits, listing DFU devices every 500 ms (361 listings), until one of the current product's DFU-mode ids is
    listed. False when it never is, or when the calling thread is asked to exit. */
bool isDevicePresent();

/** The shipped MCU firmware version: the lines of its version file joined with ", ". */
std::optional<std::string> getVersionInfo();

/** Writes the MCU firmware of the current product. onProgress (may be empty) gets the figure of the tool's
    Download bar: 0 at the start, then each rise (the Erase bar before it does not count). error as for
    esp::updateFirmware, and as there, a missing, empty or unreadable image is refused without running the tool. */
bool updateFirmware (std::function<void (int)> onProgress, std::string* error);

namespace detail
{

/** The pause between the listings of isDevicePresent(): 500 ms in the updater; tests shorten it. */
extern std::chrono::milliseconds g_listingPause;

juce::StringArray makeWriteArgs (const juce::File& tool, const juce::File& imageFolder);

bool isDevicePresent (const juce::File& tool, int attempts);
bool updateFirmware (const juce::File& tool, const juce::File& imageFolder, std::function<void (int)> onProgress,
                     std::string* error);

} // namespace detail

} // namespace dfu
