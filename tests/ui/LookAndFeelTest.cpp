#include <gtest/gtest.h>

#include "BinaryData.h"
#include "LookAndFeel.h"
#include "Style.h"
#include "ui/UiTestSupport.h"

namespace
{

using ui_testing::render;
using ui_testing::samePixels;

struct PillButton
{
    PillButton (int width, int height, juce::Colour background, juce::Colour text, const juce::String& label)
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setColour (juce::TextButton::buttonColourId, background);
        button.setColour (juce::TextButton::textColourOffId, text);
        button.setColour (juce::TextButton::textColourOnId, text);
        button.setButtonText (label);
        button.setSize (width, height);
    }
    ~PillButton() { button.setLookAndFeel (nullptr); }

    lookandfeel::ConnectButtonLookAndFeel lookAndFeel;
    juce::TextButton button;
};

TEST (LookAndFeel, DisabledPillIsAFaintWhitePillWithFaintWhiteTextWhateverItsColours)
{
    const std::pair<juce::Colour, juce::Colour> schemes[] = {
        {juce::Colour (0xFFE02020), juce::Colours::white},
        {juce::Colours::green, juce::Colours::blue},
    };

    std::vector<juce::Image> pictures;
    for (const auto& [background, text] : schemes)
    {
        PillButton pill (160, 40, background, text, "Updating");
        pill.button.setEnabled (false);
        const auto image = render (pill.button);

        // Inside the rounded end, away from the text: white at 10 % alpha.
        const auto body = image.getPixelAt (12, 20);
        EXPECT_NEAR (body.getAlpha(), 26, 2);
        EXPECT_GE (body.getRed(), 240);
        EXPECT_GE (body.getGreen(), 240);
        EXPECT_GE (body.getBlue(), 240);

        // Outside the rounded corner nothing is drawn.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

        // The text is white too, at most 15 % over the 10 % pill, and it is there.
        int maxAlpha = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 30; x < 130; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                maxAlpha = std::max (maxAlpha, static_cast<int> (p.getAlpha()));
                if (p.getAlpha() > 30)
                {
                    EXPECT_GE (p.getRed(), 235) << x << "," << y;
                }
            }
        EXPECT_GT (maxAlpha, 40);
        EXPECT_LE (maxAlpha, 62);
        pictures.push_back (image);
    }
    EXPECT_TRUE (samePixels (pictures[0], pictures[1]));
}

TEST (LookAndFeel, EnabledPillDarkensWhenHighlightedAndMoreWhenDown)
{
    const juce::Colour red (0xFFE02020);
    lookandfeel::ConnectButtonLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize (160, 40);

    const auto fillAt = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 160, 40, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, red, highlighted, down);
        return image.getPixelAt (80, 20);
    };

    EXPECT_EQ (fillAt (false, false), red);
    EXPECT_EQ (fillAt (true, false), red.darker (0.4f));
    EXPECT_EQ (fillAt (false, true), red.darker (0.4f).darker (0.4f));
    EXPECT_EQ (fillAt (true, true), red.darker (0.4f).darker (0.4f));
}

TEST (LookAndFeel, PillDrawsTextOnlyWhenItIsWiderThanItsIndents)
{
    // Indents are min (8, 2 + half the corner size / 2) on each side; at 40 pixels high:
    // 8 wide leaves 8 - 4 - 4 = 0 for the text, 12 wide leaves 12 - 5 - 5 = 2.
    const struct
    {
        int width;
        bool drawsText;
    } cases[] = {{4, false}, {8, false}, {12, true}, {60, true}};

    for (const auto& c : cases)
    {
        PillButton withText (c.width, 40, juce::Colours::black, juce::Colours::white, "WWWW");
        PillButton without (c.width, 40, juce::Colours::black, juce::Colours::white, "");
        EXPECT_EQ (! samePixels (render (withText.button), render (without.button)), c.drawsText)
            << "width " << c.width;
    }
}

TEST (LookAndFeel, LinkUnderlineAppearsOnlyAboveSeventySixPixels)
{
    for (const int width : {40, 76, 77, 78, 295})
    {
        lookandfeel::UrlButtonLookAndFeel lookAndFeel;
        juce::TextButton button;
        button.setLookAndFeel (&lookAndFeel);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setSize (width, 30);
        const auto image = render (button);
        button.setLookAndFeel (nullptr);

        int lineLength = 0;
        for (int x = 0; x < width; ++x)
            if (image.getPixelAt (x, 29).getAlpha() > 0)
                ++lineLength;
        EXPECT_EQ (lineLength, std::max (0, width - 76)) << "width " << width;
        if (width > 76)
        {
            EXPECT_EQ (image.getPixelAt (37, 29).getAlpha(), 0);
            const auto line = image.getPixelAt (38, 29);
            EXPECT_EQ (line.getAlpha(), 128);
            EXPECT_NEAR (line.getRed(), 66, 2);
        }
    }
}

TEST (LookAndFeel, EveryTextButtonUsesTheDefaultTextFontWhateverItsHeight)
{
    lookandfeel::UrlButtonLookAndFeel link;
    lookandfeel::ConnectButtonLookAndFeel pill;
    juce::TextButton button;
    for (const int height : {10, 40, 200})
    {
        EXPECT_EQ (link.getTextButtonFont (button, height), style::DEFAULT_TEXT_FONT.get());
        EXPECT_EQ (pill.getTextButtonFont (button, height), style::DEFAULT_TEXT_FONT.get());
    }
}

TEST (Style, FontsComeFromTheEmbeddedRobotoFacesAtPixelHeights)
{
    const struct
    {
        const juce::Font& font;
        const char* style;
        float height;
    } fonts[] = {{style::DEFAULT_TEXT_FONT, "Medium", 14.0f},
                 {style::EDIT_TEXT_FONT, "Regular", 16.0f},
                 {style::EDIT_LABEL_FONT, "Bold", 14.0f},
                 {style::TITLE_LABEL_FONT, "Bold", 18.0f}};

    for (const auto& f : fonts)
    {
        EXPECT_EQ (f.font.getTypefaceName(), "Roboto");
        EXPECT_EQ (f.font.getTypefaceStyle(), f.style);
        EXPECT_FLOAT_EQ (f.font.getHeight(), f.height);
        EXPECT_GT (f.font.getStringWidthFloat ("Help Center"), 0.0f);
    }
    // The same constant is one font object everywhere.
    EXPECT_EQ (&style::EDIT_LABEL_FONT.get(), &style::EDIT_LABEL_FONT.get());
}

TEST (Resources, EveryModelHasAllFivePicturesAtTheirSizes)
{
    const struct
    {
        const char* kind;
        int width, height;
    } kinds[] = {
        {"connect", 590, 590}, {"normal", 375, 295}, {"warning", 375, 295}, {"ok", 240, 144}, {"repair", 750, 590}};

    for (const std::string prefix : {"korvan", "lumet_vanta", "lumet_bryn", "lumet_corvo"})
        for (const auto& kind : kinds)
        {
            const auto name = prefix + "_" + kind.kind + "_png";
            int size = 0;
            const auto* data = BinaryData::getNamedResource (name.c_str(), size);
            ASSERT_NE (data, nullptr) << name;
            const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
            EXPECT_EQ (image.getWidth(), kind.width) << name;
            EXPECT_EQ (image.getHeight(), kind.height) << name;
            EXPECT_TRUE (image.hasAlphaChannel()) << name;
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << name << ": transparent background";
        }

    const auto icon = juce::ImageFileFormat::loadFrom (BinaryData::help_icon_png, BinaryData::help_icon_pngSize);
    EXPECT_EQ (icon.getBounds(), juce::Rectangle<int> (19, 18));
    const auto ring =
        juce::ImageFileFormat::loadFrom (BinaryData::loading_loop_rim_png, BinaryData::loading_loop_rim_pngSize);
    EXPECT_EQ (ring.getBounds(), juce::Rectangle<int> (49, 48));
    EXPECT_GT (BinaryData::RobotoBold_ttfSize, 100000);
}

} // namespace
