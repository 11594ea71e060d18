#include "Style.h"

#include <map>
#include <mutex>
#include <utility>

#include "BinaryData.h"

namespace style
{

juce::Typeface::Ptr getTypeface (EmbeddedFont::Face face)
{
    static const juce::Typeface::Ptr regular =
        juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize);
    static const juce::Typeface::Ptr medium =
        juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize);
    static const juce::Typeface::Ptr bold =
        juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize);

    switch (face)
    {
        case EmbeddedFont::Face::Regular: return regular;
        case EmbeddedFont::Face::Medium: return medium;
        case EmbeddedFont::Face::Bold: return bold;
    }
    return regular;
}

const juce::Font& EmbeddedFont::get() const
{
    // One font per face and height; entries are never removed, so references stay valid.
    static std::mutex mutex;
    static std::map<std::pair<Face, float>, juce::Font> fonts;

    const std::scoped_lock lock (mutex);
    const auto key = std::make_pair (face, height);
    auto it = fonts.find (key);
    if (it == fonts.end())
        it = fonts.emplace (key, juce::Font (getTypeface (face)).withHeight (height)).first;
    return it->second;
}

} // namespace style
