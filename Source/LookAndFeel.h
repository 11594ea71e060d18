#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lookandfeel
{

/** Text buttons drawn with the default text font, whatever their height. */
class RorovaGenericButtonLookAndFeel : public juce::LookAndFeel_V3
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

/** A pill-shaped button: fully rounded ends, darker when hovered or pressed, faint white when disabled. */
class ConnectButtonLookAndFeel : public RorovaGenericButtonLookAndFeel
{
public:
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
};

/** A flat link-style row: its text underlined, the line right under the text and as wide as it, in the text's
    colour. */
class UrlButtonLookAndFeel : public RorovaGenericButtonLookAndFeel
{
public:
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
};

} // namespace lookandfeel
