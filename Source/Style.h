#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The colours and fonts shared by every page and widget. */
namespace style
{

inline const juce::Colour TITLE_TEXT_COLOUR{0xFFE6E6E6};
inline const juce::Colour NORMAL_TEXT_COLOUR{0xFFD2D2D2};
inline const juce::Colour SUPPLEMENT_TEXT_COLOUR{0xFF787878};
inline const juce::Colour LABEL_TEXT_COLOUR{0xFF737373};
inline const juce::Colour ACTION_BUTTON_BACKGROUND_COLOUR{0xFFE02020};
inline const juce::Colour ACTION_BUTTON_TEXT_COLOUR{0xFFFFFFFF};
inline const juce::Colour HELP_BUTTON_TEXT_COLOUR{0xFF828282};
inline const juce::Colour TOAST_TEXT_COLOUR{0xFFF0F0F0};
inline const juce::Colour TOAST_BACKGROUND_COLOUR{0xFF454545};
inline const juce::Colour SPLITTER_LINE_COLOUR{0x80424242};

/**
    A font made from one of the embedded Roboto faces at a pixel height. It converts to the
    juce::Font it stands for; the typeface is read from the embedded data on first use (never from
    the fonts installed on the system), so no framework object is built during static initialisation.
*/
class EmbeddedFont
{
public:
    enum class Face
    {
        Regular,
        Medium,
        Bold,
    };

    constexpr EmbeddedFont (Face f, float h) noexcept : face (f), height (h) {}

    const juce::Font& get() const;
    operator const juce::Font&() const { return get(); }

    float getHeight() const noexcept { return height; }

private:
    Face face;
    float height;
};

inline constexpr EmbeddedFont DEFAULT_TEXT_FONT{EmbeddedFont::Face::Medium, 14.0f};
inline constexpr EmbeddedFont EDIT_TEXT_FONT{EmbeddedFont::Face::Regular, 16.0f};
inline constexpr EmbeddedFont EDIT_LABEL_FONT{EmbeddedFont::Face::Bold, 14.0f};
inline constexpr EmbeddedFont TITLE_LABEL_FONT{EmbeddedFont::Face::Bold, 18.0f};

/** The typeface of an embedded face, made once from the embedded font file. */
juce::Typeface::Ptr getTypeface (EmbeddedFont::Face face);

/** A centred page label (a title or a body text) in the given font and colour. Body texts wrap rather
    than squash their long lines. */
std::unique_ptr<juce::Label> makePageLabel (const juce::Font& font, juce::Colour colour, bool wraps, int width,
                                            int height);

/** Sets a label up as makePageLabel makes one (for a label of a class of its own). */
void setUpPageLabel (juce::Label& label, const juce::Font& font, juce::Colour colour, bool wraps, int width,
                     int height);

} // namespace style
