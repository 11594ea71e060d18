/*
 * Shows two kinds of page with one set of child components, created once in the constructor and
 * then only shown, hidden and given new text. The two show methods pick what is visible, and
 * resized() places everything, hidden parts included, with the body text deciding the height of
 * its own band. The main button runs the action handed in by the owner, while the help link looks
 * up the model at the moment of the click.
 */
#include "PreparationView.h"

#include <cmath>

#include "BinaryData.h"
#include "ProductConfig.h"
#include "Style.h"

namespace
{
constexpr int kInitialHeight = 40;
constexpr int kSpinnerSize = 48;
constexpr int kHelpIconSize = 25;
constexpr int kTextMinimum = 40;
constexpr int kTextMaximum = 200;

/** The height the label needs to show its whole text at the given width, word-wrapped. */
int neededTextHeight (const juce::Label& label, int width)
{
    if (label.getText().isEmpty())
        return 0;
    // The label draws its text inside this border, so wrapping has to be measured at the narrower
    // width or a line could be missed.
    const auto border = label.getBorderSize();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (label.getFont(), label.getText(), 0.0f, 0.0f,
                             static_cast<float> (width - border.getLeftAndRight()), juce::Justification::centred);
    const auto lines = glyphs.getBoundingBox (0, -1, true).getHeight();
    return static_cast<int> (std::ceil (lines)) + border.getTopAndBottom() + 2;
}
} // namespace

PreparationView::PreparationView (std::function<void()> onAction)
{
    // Zero at this point, since nobody has sized the view yet; resized() sets the real widths. The
    // initial heights do count, because resized() reads those of the two text buttons back as
    // preferred heights.
    const auto width = getWidth();

    titleLabel = style::makePageLabel (style::TITLE_LABEL_FONT, style::TITLE_TEXT_COLOUR, false, width, kInitialHeight);
    // Title and spinner start hidden, until one of the show methods decides about them.
    addChildComponent (*titleLabel);

    textLabel = style::makePageLabel (style::DEFAULT_TEXT_FONT, style::NORMAL_TEXT_COLOUR, true, width, kInitialHeight);
    addAndMakeVisible (*textLabel);

    actionButton = std::make_unique<juce::TextButton>();
    actionButton->setColour (juce::TextButton::textColourOnId, style::ACTION_BUTTON_TEXT_COLOUR);
    actionButton->setColour (juce::TextButton::textColourOffId, style::ACTION_BUTTON_TEXT_COLOUR);
    actionButton->setColour (juce::TextButton::buttonColourId, style::ACTION_BUTTON_BACKGROUND_COLOUR);
    actionButton->setSize (width, kInitialHeight);
    actionButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    actionButton->setLookAndFeel (&connectButtonLookAndFeel);
    actionButton->onClick = std::move (onAction);
    addAndMakeVisible (*actionButton);

    helpIcon.setImage (juce::ImageFileFormat::loadFrom (BinaryData::help_icon_png,
                                                        static_cast<size_t> (BinaryData::help_icon_pngSize)));
    helpIconButton = std::make_unique<juce::DrawableButton> ("Help Center", juce::DrawableButton::ImageFitted);
    helpIconButton->setImages (&helpIcon);
    helpIconButton->setSize (width, kInitialHeight);
    // The icon beside the "Help Center" link does nothing of its own: not a stop for the keyboard or screen readers.
    helpIconButton->setWantsKeyboardFocus (false);
    helpIconButton->setAccessible (false);
    addAndMakeVisible (*helpIconButton);

    helpButton = std::make_unique<juce::TextButton> ("Help Center");
    helpButton->setColour (juce::TextButton::textColourOffId, style::HELP_BUTTON_TEXT_COLOUR);
    helpButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    helpButton->setSize (width, kInitialHeight);
    helpButton->setLookAndFeel (&urlButtonLookAndFeel);
    helpButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    helpButton->onClick = [this] { openHelpPage(); };
    addAndMakeVisible (*helpButton);

    spinner = std::make_unique<Spinner>();
    spinner->setSize (getWidth(), getHeight());
    addChildComponent (*spinner);
}

std::unique_ptr<juce::AccessibilityHandler> PreparationView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

PreparationView::~PreparationView()
{
    // The look-and-feel members are declared after the buttons and so are destroyed before them.
    // The buttons have to let go of them first, or they would point at destroyed objects.
    setLookAndFeel (nullptr);
    actionButton->setLookAndFeel (nullptr);
    helpButton->setLookAndFeel (nullptr);
}

void PreparationView::showStartPage (const juce::String& title, const juce::String& text,
                                     const juce::String& buttonText)
{
    titleLabel->setVisible (true);
    textLabel->setVisible (true);
    actionButton->setVisible (true);
    spinner->setVisible (false);

    titleLabel->setText (title, juce::dontSendNotification);
    // An empty title keeps its band on screen but is nothing to read.
    titleLabel->setAccessible (title.isNotEmpty());
    textLabel->setText (text, juce::dontSendNotification);
    actionButton->setButtonText (buttonText);
    resized(); // the body text decides how much room it takes
}

void PreparationView::showCheckPage (const juce::String& text)
{
    // No new layout is needed: the hidden text and button keep their places, so the spinner stays
    // where resized() last put it.
    titleLabel->setVisible (true);
    spinner->setVisible (true);
    textLabel->setVisible (false);
    actionButton->setVisible (false);

    titleLabel->setText (text, juce::dontSendNotification);
    titleLabel->setAccessible (true);
}

// Without modelNow, or when it gives null, the family's row supplies the address. An empty openUrl
// makes the click do nothing.
void PreparationView::openHelpPage() const
{
    // The model identified by now decides the page, not the one known when the view was built.
    if (openUrl)
        openUrl (juce::URL (juce::String (product::namedRow (modelNow ? modelNow() : nullptr).helpUrl)));
}

void PreparationView::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    juce::StretchableLayoutManager layout;
    layout.setItemLayout (0, 40, 40, 40);
    // A long body text (a failure hint) may take more than the usual share, up to the maximum, so that
    // it is never drawn over the title or the button.
    const int textMinimum = juce::jlimit (kTextMinimum, kTextMaximum, neededTextHeight (*textLabel, w));
    // The needed height is both the minimum and a floor for the preferred size: text needing 55
    // gets 55 and 120, text needing 150 gets 150 for both, and text needing 260 is capped at 200.
    layout.setItemLayout (1, textMinimum, kTextMaximum, juce::jmax (120, textMinimum));
    layout.setItemLayout (2, 32, 60, actionButton->getHeight());
    // The gap above the help link. A negative size is a share of the whole, so the gap may grow to
    // half the view's height.
    layout.setItemLayout (3, 0, -0.5, 50);
    layout.setItemLayout (4, 20, 40, helpButton->getHeight());

    // The order must match the item numbers above; the null entry reserves the gap without placing
    // anything in it.
    juce::Component* items[] = {titleLabel.get(), textLabel.get(), actionButton.get(), nullptr, helpButton.get()};
    layout.layOutComponents (items, 5, 0, 0, w, h, true, true);

    helpButton->setTopLeftPosition (helpButton->getX() + 5, helpButton->getY());
    // Placed after the layout because it follows the link's final position. For a link at y 300
    // with height 40, the icon's top is 300 + 20 - 12 = 308, which centres it on the link.
    helpIconButton->setBounds (w / 2 - 50, helpButton->getY() + helpButton->getHeight() / 2 - kHelpIconSize / 2,
                               kHelpIconSize, kHelpIconSize);
    // Sits directly above the action button, which has valid bounds even on the check page, where
    // it is hidden.
    spinner->setBounds ((w - kSpinnerSize) / 2, actionButton->getY() - kSpinnerSize, kSpinnerSize, kSpinnerSize);
}
