#include "Transcript.h"

#include <cstdlib>

#include <juce_core/juce_core.h>

namespace transcript
{

std::filesystem::path fallbackFolder()
{
    // The XDG base directory rules: a relative value is to be ignored.
    const char* state = std::getenv ("XDG_STATE_HOME");
    std::filesystem::path base;
    if (state != nullptr && std::filesystem::path (state).is_absolute())
        base = state;
    else
        base = std::filesystem::path (
                   juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString()) /
               ".local" / "state";
    return base / "korvan-firmware-updater";
}

} // namespace transcript
