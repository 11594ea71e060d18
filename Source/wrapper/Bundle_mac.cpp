#include "wrapper/Bundle.h"

namespace bundle
{

// The current application file is the bundle directory itself. A program that is not a bundle (a test program in
// a folder of the bundle's inner layout) has its executable in Contents/MacOS.
juce::File getContentsFolder()
{
    const auto application = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
    if (application.isDirectory())
        return application.getChildFile ("Contents");
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

} // namespace bundle
