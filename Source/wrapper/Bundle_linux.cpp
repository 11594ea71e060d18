#include "wrapper/Bundle.h"

namespace bundle
{

// The application folder has the bundle's inner layout: <folder>/Contents/MacOS/<executable>.
juce::File getContentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

} // namespace bundle
