/*
 * Draws buttons off screen with the pill and link look-and-feels and judges them by their pixels,
 * then checks the font constants and the embedded pictures. The button tests attach a
 * look-and-feel to a juce::TextButton, draw it on a transparent image and read colours, alpha and
 * the position of ink from the result. A button does not own its look-and-feel, so it is detached
 * before either is destroyed. Expected sizes, fonts and colours are written out here, so a
 * deliberate change of style has to be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BinaryData.h"
#include "LookAndFeel.h"
#include "Style.h"
#include "ui/UiTestSupport.h"

namespace
{

using ui_testing::render;
using ui_testing::samePixels;

// A button together with the look-and-feel that draws it: the constructor attaches the one to the
// other, the destructor detaches them while both still exist.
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

    // Declared before the button, so it is made first and destroyed last.
    lookandfeel::ConnectButtonLookAndFeel lookAndFeel;
    juce::TextButton button;
};

TEST (LookAndFeel, DisabledPillIsAFaintWhitePillWithFaintWhiteTextWhateverItsColours)
{
    // The two schemes share no colour, so equal pictures at the end show that neither colour
    // enters the disabled drawing.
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
        // The image stores premultiplied channels, so at this low alpha white comes back inexact:
        // one step lost out of 26 gives 25 * 255 / 26 = 245, which still passes.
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
                // The bare pill has an alpha of about 26, so a pixel above 30 has text on it.
                if (p.getAlpha() > 30)
                {
                    EXPECT_GE (p.getRed(), 235) << x << "," << y;
                }
            }
        // The 15 % text lies over the 10 % pill: 0.10 + 0.15 * 0.90 = 0.235, or about 60 of 255.
        // More than 40 proves that text was drawn, at most 62 that it is no stronger than
        // intended.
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

    // Calls the drawing method directly with the two flags, so no mouse has to be simulated. Each
    // call starts from a cleared image, and only the background is drawn, so the centre pixel is
    // plain fill.
    const auto fillAt = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 160, 40, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, red, highlighted, down);
        return image.getPixelAt (80, 20);
    };

    EXPECT_EQ (fillAt (false, false), red);
    EXPECT_EQ (fillAt (true, false), red.darker (0.4f));
    // Down means two darkening steps whether or not the button is highlighted too; the flags do
    // not add up to three. Red's 224 goes to about 224 / 1.4 = 160, then to about 114.
    EXPECT_EQ (fillAt (false, true), red.darker (0.4f).darker (0.4f));
    EXPECT_EQ (fillAt (true, true), red.darker (0.4f).darker (0.4f));
}

TEST (LookAndFeel, PillDrawsTextOnlyWhenItIsWiderThanItsIndents)
{
    // Indents are min (8, 2 + half the corner size / 2) on each side; at 40 pixels high:
    // 8 wide leaves 8 - 4 - 4 = 0 for the text, 12 wide leaves 12 - 5 - 5 = 2.
    const struct
    {
        // By the same rule, with the smaller side as the corner size, 4 wide leaves 4 - 3 - 3 =
        // -2, a negative width that must draw no text either, and 60 wide leaves 60 - 8 - 8 = 44.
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

/** A link-style button on a transparent background, rendered. */
juce::Image renderLink (int width, int height, const juce::String& text, juce::Colour colour)
{
    lookandfeel::UrlButtonLookAndFeel lookAndFeel;
    juce::TextButton button (text);
    button.setLookAndFeel (&lookAndFeel);
    // With no background, a pixel with any alpha in the result belongs to the text or its
    // underline.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::textColourOffId, colour);
    button.setSize (width, height);
    auto image = render (button);
    button.setLookAndFeel (nullptr);
    return image;
}

// The underline of the help link (and any link) sits right under its text, as wide as the text and in its colour:
// not a faint line along the button's bottom edge, which at the foot of the window is the window's last row.
TEST (LookAndFeel, LinkUnderlineSitsRightUnderItsTextAsWideAsItInItsColour)
{
    const juce::Colour grey (0xFF828282);
    // The same text at two heights shows that the line follows the text and not the button's edge.
    const struct
    {
        int width, height;
        const char* text;
    } cases[] = {{295, 40, "Help Center"}, {295, 20, "Help Center"}, {120, 30, "Help"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text + std::string (" in ") + std::to_string (c.width) + " x " + std::to_string (c.height));
        const auto image = renderLink (c.width, c.height, c.text, grey);

        // The underline: the row with the longest run of fully opaque pixels.
        int lineY = -1, lineLeft = 0, lineRight = -1;
        // x runs one step past the last column. That step counts as not opaque and reads no pixel,
        // so a run that reaches the right edge is closed as well.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0, runStart = 0; x <= c.width; ++x)
            {
                const bool opaque = x < c.width && image.getPixelAt (x, y).getAlpha() == 255;
                if (! opaque)
                {
                    // The starting values stand for a length of -1 - 0 + 1 = 0, so the first run
                    // found is taken and later only a longer one replaces it. With runStart 4, a
                    // gap at x = 10 gives length 6, columns 4 to 9.
                    if (x - runStart > lineRight - lineLeft + 1)
                        lineY = y, lineLeft = runStart, lineRight = x - 1;
                    runStart = x + 1;
                }
            }
        ASSERT_GE (lineY, 0) << "no underline";
        EXPECT_EQ (image.getPixelAt ((lineLeft + lineRight) / 2, lineY), grey) << "the line is not the text's colour";
        EXPECT_LT (lineY, c.height - 1) << "the line lies on the button's bottom edge";

        // The letters: their leftmost and rightmost ink, and the foot of the first letter's stem (the baseline).
        int inkLeft = c.width, inkRight = -1;
        // Alpha above 96 takes the body of the letters and passes over their faint smoothed edges.
        // The underline's row is left out, or its own ends would be measured as ink.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (y != lineY && image.getPixelAt (x, y).getAlpha() > 96)
                    inkLeft = std::min (inkLeft, x), inkRight = std::max (inkRight, x);
        ASSERT_LT (inkLeft, inkRight) << "no text";
        // Measured on the first letter, an H, whose stem ends on the baseline; the p further on
        // reaches below it. Two columns are looked at because the stem's first one may be only
        // partly covered.
        int stemFoot = -1;
        for (int y = 0; y < lineY; ++y)
            if (image.getPixelAt (inkLeft, y).getAlpha() > 96 || image.getPixelAt (inkLeft + 1, y).getAlpha() > 96)
                stemFoot = y;
        EXPECT_NEAR (lineLeft, inkLeft, 2);
        EXPECT_NEAR (lineRight, inkRight, 2);
        EXPECT_GE (lineY - stemFoot, 1) << "the line touches the letters";
        EXPECT_LE (lineY - stemFoot, 4) << "the line is not right under the text";
    }

    // No text, no line.
    const auto empty = renderLink (295, 40, "", grey);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 295; ++x)
            ASSERT_EQ (empty.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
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

#if JUCE_LINUX
TEST (Style, EmbeddedFacesAreMadeWithoutReadingTheSystemsFontFolders)
{
    // This machine has fonts installed (the framework's list would name them had it read the font folders).
    ASSERT_TRUE (juce::File ("/usr/share/fonts").isDirectory());
    // Measuring text needs the faces to be made, so this comes before the list is read: folders
    // read on the way would show up in it.
    for (const auto& font : {style::DEFAULT_TEXT_FONT, style::EDIT_TEXT_FONT, style::EDIT_LABEL_FONT})
        EXPECT_GT (font.get().getStringWidthFloat ("Next"), 10.0f);

    const auto systemFaces = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE (systemFaces.isEmpty()) << systemFaces.joinIntoString (", ");
}
#endif

TEST (Resources, EveryModelHasAllFivePicturesAtTheirSizes)
{
    // The finish picture ("ok") at the size the window's 295 x 264 picture area shows it, not scaled up.
    const struct
    {
        const char* kind;
        int width, height;
    } kinds[] = {
        {"connect", 590, 590}, {"normal", 375, 295}, {"warning", 375, 295}, {"ok", 295, 177}, {"repair", 750, 590}};

    for (const std::string prefix : {"korvan", "lumet_vanta", "lumet_bryn", "lumet_corvo"})
        for (const auto& kind : kinds)
        {
            // BinaryData names a resource after its file, with the dot turned into an underscore:
            // korvan_ok.png becomes korvan_ok_png.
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
