#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace bundle
{

/** The application's "Contents" folder: it holds "MacOS" (the executable and the flashing programs) and
    "Resources/Images/<slug>" (the firmware images and their version files). Derived from the running
    executable only. */
juce::File getContentsFolder();

/** The folder of the models' firmware folders: Contents/Resources/Images, unless a test has put another in
    its place. */
juce::File getImagesFolder();

/** The folder of the flashing programs: Contents/MacOS, unless a test has put another in its place
    (settings::Seams). */
juce::File getProgramsFolder();

/** Checks a bundled program before a run relies on it: it must exist (a link must lead to a file) and this user
    must be allowed to run it. Returns what is wrong, for the log, or nothing when it can be run. */
std::optional<std::string> checkProgram (const juce::File& program);

/** The manifest in the images folder: the SHA-256 sum of every bundled firmware file, written by the build. */
inline constexpr const char* kManifestName = "firmware.sha256";

/**
 * Checks firmware files (paths below the images folder, such as "korvan-50/mcu-fw.bin") against the manifest
 * before they are used: each must be listed, exist, be readable and not empty, and have the listed sum. Returns
 * what is wrong with the first file that fails, for the log, or nothing when all are sound.
 */
std::optional<std::string> checkFirmwareFiles (const std::vector<std::string>& paths);

namespace detail
{
/** The manifest's lines ("<64 hex digits>  <path>") as a map from path to lower-case sum; other lines are left
    out. A path listed again with the same sum counts once; a path listed with two different sums maps to an empty
    sum, which no file matches. */
std::map<std::string, std::string> parseManifest (const std::string& text);
} // namespace detail

} // namespace bundle
