/*
 * Draws two styles of text button, a pill and an underlined link row, on a shared base that fixes
 * the font. JUCE calls the background method and then the text method at each paint. Both text
 * methods take their layout from one helper that follows the base class's indents, and the link
 * style relies on that match to put its underline below text which the base class has drawn.
 */
#include "LookAndFeel.h"

#include "Style.h"

namespace lookandfeel
{

namespace
{

/** Where the base class's text drawing puts a text button's text: the area inside its indents. */
juce::Rectangle<int> textArea (const juce::TextButton& button, const juce::Font& font)
{
    // A 200 by 40 button with a font height of 15 gets indents of 9 at each side and 4 above and
    // below, leaving 182 by 32. Joined on its left, its left indent is 7, from 2 + 20 / 4. A very
    // narrow button can give a width of zero or less, so callers check it before drawing.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return {leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent, button.getHeight() - yIndent * 2};
}

} // namespace

// The base class's text drawing asks this too, so painted text and the underline measured for it
// use the same font.
juce::Font RorovaGenericButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return style::DEFAULT_TEXT_FONT;
}

void ConnectButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                     const juce::Colour& backgroundColour,
                                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::Graphics::ScopedSaveState saved (g);

    auto fill = backgroundColour;
    // Pressed is tested before highlighted because a button under the mouse is usually both. Each
    // darkening step multiplies the colour channels by about 0.71, so a press, with two steps,
    // leaves about half the brightness.
    if (! button.isEnabled())
        fill = juce::Colours::white.withMultipliedAlpha (0.1f);
    else if (shouldDrawButtonAsDown)
        fill = backgroundColour.darker (0.4f).darker (0.4f);
    else if (shouldDrawButtonAsHighlighted)
        fill = backgroundColour.darker (0.4f);

    g.setColour (fill);
    const auto height = static_cast<float> (button.getHeight());
    // A corner radius of half the height makes each end a half circle: 20 for a button 40 high.
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (button.getWidth()), height, 0.5f * height);
}

void ConnectButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);

    if (button.isEnabled())
        g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                : juce::TextButton::textColourOffId));
    else
        g.setColour (juce::Colours::white.withMultipliedAlpha (0.15f));

    if (const auto area = textArea (button, font); area.getWidth() > 0)
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 2);
}

// The hover and press flags are ignored, so the fill depends only on the colour passed in.
void UrlButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                 const juce::Colour& backgroundColour, bool, bool)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (backgroundColour);
    g.fillRect (button.getLocalBounds());
}

void UrlButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    RorovaGenericButtonLookAndFeel::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The text laid out as the base class lays it out, and each of its lines underlined from its first to its last
    // character, two pixels below the baseline, in the text's colour.
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto area = textArea (button, font);
    // The text is already painted by now; only the underline is left out.
    if (area.getWidth() <= 0)
        return;
    juce::GlyphArrangement text;
    text.addFittedText (font, button.getButtonText(), static_cast<float> (area.getX()),
                        static_cast<float> (area.getY()), static_cast<float> (area.getWidth()),
                        static_cast<float> (area.getHeight()), juce::Justification::centred, 2);
    const juce::Graphics::ScopedSaveState saved (g);
    // The base class dims a disabled button's text to half opacity, and the underline has to
    // follow it.
    g.setColour (
        button
            .findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    // Each pass handles one line, a run of glyphs with the same baseline. With five glyphs at 20
    // and four at 35, the first pass covers 0 to 4 and draws at 22, the second covers 5 to 8 and
    // draws at 37.
    for (int first = 0; first < text.getNumGlyphs();)
    {
        const float baseline = text.getGlyph (first).getBaselineY();
        int end = first + 1;
        while (end < text.getNumGlyphs() && text.getGlyph (end).getBaselineY() == baseline)
            ++end;
        // False leaves whitespace out of the box, so spaces at a line's ends are not underlined
        // and a line of spaces alone gets no bar.
        const auto line = text.getBoundingBox (first, end - first, false);
        if (! line.isEmpty())
            g.fillRect (juce::roundToInt (line.getX()), juce::roundToInt (baseline) + 2,
                        juce::roundToInt (line.getWidth()), 1);
        first = end;
    }
}

} // namespace lookandfeel
