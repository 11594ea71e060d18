#pragma once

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

namespace detail
{
/** Firmware folders used in place of the application's own; empty in the updater. Tests set it before the
    flow starts. */
extern juce::File g_imagesFolder;
} // namespace detail

} // namespace bundle
