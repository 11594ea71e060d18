/*
 * Builds the path below the home folder that JUCE reports; nothing here creates the folder.
 */
#include "Transcript.h"

#include <juce_core/juce_core.h>

namespace transcript
{

std::filesystem::path fallbackFolder()
{
    return std::filesystem::path (
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString()) /
           "Library" / "Logs" / "Korvan Firmware Updater";
}

} // namespace transcript
