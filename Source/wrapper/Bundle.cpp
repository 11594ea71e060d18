#include "wrapper/Bundle.h"

namespace bundle
{

namespace detail
{
juce::File g_imagesFolder;
} // namespace detail

juce::File getImagesFolder()
{
    if (detail::g_imagesFolder != juce::File())
        return detail::g_imagesFolder;
    static const juce::File shipped = getContentsFolder().getChildFile ("Resources").getChildFile ("Images");
    return shipped;
}

} // namespace bundle
