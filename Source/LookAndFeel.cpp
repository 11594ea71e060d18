#include "LookAndFeel.h"

#include "Style.h"

namespace lookandfeel
{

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
    if (! button.isEnabled())
        fill = juce::Colours::white.withMultipliedAlpha (0.1f);
    else if (shouldDrawButtonAsDown)
        fill = backgroundColour.darker (0.4f).darker (0.4f);
    else if (shouldDrawButtonAsHighlighted)
        fill = backgroundColour.darker (0.4f);

    g.setColour (fill);
    const auto height = static_cast<float> (button.getHeight());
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

    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

void UrlButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                 const juce::Colour& backgroundColour, bool, bool)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (backgroundColour);
    g.fillRect (button.getLocalBounds());
    if (const int lineWidth = button.getWidth() - 76; lineWidth > 0)
    {
        g.setColour (style::SPLITTER_LINE_COLOUR);
        g.fillRect (38, button.getHeight() - 1, lineWidth, 1);
    }
}

} // namespace lookandfeel
