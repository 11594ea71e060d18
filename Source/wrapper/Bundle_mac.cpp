#include "wrapper/Bundle.h"

namespace bundle
{

// The current application file is the bundle directory itself.
juce::File getContentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getChildFile ("Contents");
}

} // namespace bundle
