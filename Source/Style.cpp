/*
 * Makes typefaces and fonts from the embedded font files on demand, and sets up page labels.
 * EmbeddedFont::get() and getTypeface() both go to one singleton cache, which loads a face when it
 * is first asked for and derives the fonts of each height from it. The label helpers do not touch
 * the cache themselves: they take a finished juce::Font.
 */
#include "Style.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "BinaryData.h"
#include "EmbeddedTypeface.h"

namespace style
{

namespace
{

/**
    The typefaces made from the embedded font files and the fonts made from them. It is released
    when the framework shuts down, so that no font object outlives the framework.
*/
class EmbeddedFontCache : private juce::DeletedAtShutdown
{
public:
    EmbeddedFontCache() = default;
    // Resets the singleton pointer when the framework deletes the cache at shutdown, so that it
    // does not dangle.
    ~EmbeddedFontCache() override { clearSingletonInstance(); }

    juce::Typeface::Ptr getTypeface (EmbeddedFont::Face face)
    {
        const std::scoped_lock lock (mutex);
        return typefaceLocked (face);
    }

    /** One font per face and height; entries are never removed while the cache lives. */
    const juce::Font& getFont (EmbeddedFont::Face face, float height)
    {
        const std::scoped_lock lock (mutex);
        // Heights are compared exactly: Bold at 14 and Bold at 18 are two fonts that share one
        // typeface.
        const auto key = std::make_pair (face, height);
        auto it = fonts.find (key);
        if (it == fonts.end())
            it = fonts.emplace (key, juce::Font (typefaceLocked (face)).withHeight (height)).first;
        // The reference outlives the lock: a std::map never moves its entries when others are
        // inserted.
        return it->second;
    }

    JUCE_DECLARE_SINGLETON (EmbeddedFontCache, false)

private:
    // The caller must hold the mutex. getFont() comes here and not through getTypeface(), which
    // would lock the same non-recursive mutex a second time.
    juce::Typeface::Ptr typefaceLocked (EmbeddedFont::Face face)
    {
        // The enum value is the index (Regular 0, Medium 1, Bold 2), so the array's size must grow
        // with the enum.
        auto& slot = typefaces[static_cast<std::size_t> (face)];
        // A slot left null by a failed load is tried again on the next call.
        if (slot == nullptr)
        {
            const auto [data, size] = fontFile (face);
            slot = detail::makeEmbeddedTypeface (data, static_cast<std::size_t> (size));
        }
        return slot;
    }

    static std::pair<const char*, int> fontFile (EmbeddedFont::Face face)
    {
        switch (face)
        {
            case EmbeddedFont::Face::Medium: return {BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize};
            case EmbeddedFont::Face::Bold: return {BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize};
            case EmbeddedFont::Face::Regular: break;
        }
        return {BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize};
    }

    std::mutex mutex;
    std::array<juce::Typeface::Ptr, 3> typefaces;
    std::map<std::pair<EmbeddedFont::Face, float>, juce::Font> fonts;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedFontCache)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedFontCache)

} // namespace

juce::Typeface::Ptr getTypeface (EmbeddedFont::Face face)
{
    return EmbeddedFontCache::getInstance()->getTypeface (face);
}

// The reference points into the cache, so it must not be used after the framework has shut down.
const juce::Font& EmbeddedFont::get() const
{
    return EmbeddedFontCache::getInstance()->getFont (face, height);
}

std::unique_ptr<juce::Label> makePageLabel (const juce::Font& font, juce::Colour colour, bool wraps, int width,
                                            int height)
{
    auto label = std::make_unique<juce::Label>();
    setUpPageLabel (*label, font, colour, wraps, width, height);
    return label;
}

void setUpPageLabel (juce::Label& label, const juce::Font& font, juce::Colour colour, bool wraps, int width, int height)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::centred);
    if (wraps)
        label.setMinimumHorizontalScale (1.0f);
    label.setColour (juce::Label::textColourId, colour);
    label.setSize (width, height);
}

} // namespace style
