#pragma once

#include <juce_core/juce_core.h>

namespace bundle
{

/** The application's "Contents" folder: it holds "MacOS" (the executable and the flashing programs) and
    "Resources/Images/<slug>" (the firmware images and their version files). Derived from the running
    executable only. */
juce::File getContentsFolder();

} // namespace bundle
