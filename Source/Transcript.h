#pragma once

// Where this run's log (the transcript support reads) is kept: the usual file in the maker's folder under the
// documents folder, a file in the fallback folder when that one cannot be written, or standard error only.

#include <filesystem>
#include <optional>
#include <string>

namespace transcript
{

struct Place
{
    /** The log file; nothing when the transcript goes to standard error only (or before start-up). */
    std::optional<std::filesystem::path> file;
    /** Whether it is the usual place: the file in the maker's folder under the documents folder, or before start-up
        has chosen one. */
    bool usual = true;
};

/** Where the transcript of this run is kept: set once at start-up, before the window exists; the usual place
    until then. */
Place getPlace();
void setPlace (Place place);

/** The sentence the finish and failure pages end with when the transcript is not in the usual file: where it is
    (or that there is no log file); empty otherwise. */
std::string pageNote();

/** The folder for the transcript when the documents folder cannot take it: on Linux the user's state folder,
    $XDG_STATE_HOME (when set to an absolute path, else ~/.local/state) / "korvan-firmware-updater"; on macOS
    ~/Library/Logs/Korvan Firmware Updater. */
std::filesystem::path fallbackFolder();

} // namespace transcript
