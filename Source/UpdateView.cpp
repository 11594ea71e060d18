/*
 * Switches one component between two sets of children that share the area above a common button:
 * the rows of the info page, and the title, spinner and progress text of the update page. The
 * constructor makes all the children once, and showInfoPage and showUpdatePage then change just
 * their visibility and texts. The progress line is put together from the kept subtitle, percentage
 * and note, so setProgressPercent and setProgressNote can come in either order after
 * showUpdatePage, which resets all three. The accessibility handlers read the labels when asked,
 * so they need no update when a text changes.
 */
#include "UpdateView.h"

#include "ProductConfig.h"
#include "Style.h"
#include "orn/log/Log.h"

namespace
{
// A starting height for the labels and the button. For the button it also counts later, as
// resized() takes the button's current height as its preferred one.
constexpr int kInitialHeight = 40;
constexpr int kSpinnerSize = 48;

// Keeps references to the progress text and the title label, so both must outlive it. The text
// owns its handler, and UpdateView declares titleLabel before subtitleLabel, so the title is
// destroyed after the text that refers to it.
class ProgressAccessibility final : public juce::AccessibilityHandler
{
public:
    ProgressAccessibility (ProgressText& text, const juce::Label& pageTitle)
        : juce::AccessibilityHandler (text, juce::AccessibilityRole::progressBar, {}, {std::make_unique<Value> (text)}),
          progress (text), title (pageTitle)
    {
    }

    juce::String getTitle() const override { return title.getText(); }
    juce::String getDescription() const override { return progress.getText(); }

private:
    class Value final : public juce::AccessibilityRangedNumericValueInterface
    {
    public:
        explicit Value (const ProgressText& text) : progress (text) {}

        bool isReadOnly() const override { return true; }
        // Kept within the range given below: -1, which stands for no figure yet, is read out as 0,
        // and anything above 100 as 100.
        double getCurrentValue() const override { return juce::jlimit (0, 100, progress.getPercent()); }
        // Left empty because the value is read-only: a screen reader cannot move the progress.
        void setValue (double) override {}
        AccessibleValueRange getRange() const override { return {{0.0, 100.0}, 1.0}; }

    private:
        const ProgressText& progress;
    };

    const ProgressText& progress;
    const juce::Label& title;
};
} // namespace

// The figure is stored before the event goes out, so that a screen reader asking back at once gets
// the new one. There may be no handler, in which case the figure is just kept for a later one.
void ProgressText::setPercent (int newPercent)
{
    percent = newPercent;
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> ProgressText::createAccessibilityHandler()
{
    return std::make_unique<ProgressAccessibility> (*this, title);
}

// The component has no size yet, so the widths given here are 0; resized() sets the real bounds
// once the parent has laid the row out.
DeviceInfoEditView::DeviceInfoEditView (const juce::String& typeName)
{
    typeLabel = std::make_unique<juce::Label>();
    typeLabel->setColour (juce::Label::textColourId, style::LABEL_TEXT_COLOUR);
    typeLabel->setFont (style::EDIT_LABEL_FONT);
    typeLabel->setSize (getWidth(), 19);
    addAndMakeVisible (*typeLabel);

    contentLabel = std::make_unique<juce::Label>();
    contentLabel->setColour (juce::Label::textColourId, style::NORMAL_TEXT_COLOUR);
    contentLabel->setColour (juce::Label::textWhenEditingColourId, style::NORMAL_TEXT_COLOUR);
    contentLabel->setFont (style::EDIT_TEXT_FONT);
    contentLabel->setSize (getWidth(), 21);
    contentLabel->setEditable (false);
    addAndMakeVisible (*contentLabel);
    // Read as one element (createAccessibilityHandler), not as two loose texts.
    typeLabel->setAccessible (false);
    contentLabel->setAccessible (false);

    setTypeName (typeName);
}

// Row takes its title from the caption and Value its text from the content label at the time of
// asking, so setTypeName and setContentText need not tell the handler. Both hold references to
// labels this component owns.
std::unique_ptr<juce::AccessibilityHandler> DeviceInfoEditView::createAccessibilityHandler()
{
    class Value final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Value (const juce::Label& content) : label (content) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return label.getText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        const juce::Label& label;
    };

    class Row final : public juce::AccessibilityHandler
    {
    public:
        Row (DeviceInfoEditView& row, const juce::Label& caption, const juce::Label& content)
            : juce::AccessibilityHandler (row, juce::AccessibilityRole::staticText, {},
                                          {std::make_unique<Value> (content)}),
              type (caption)
        {
        }

        juce::String getTitle() const override { return type.getText(); }

    private:
        const juce::Label& type;
    };

    return std::make_unique<Row> (*this, *typeLabel, *contentLabel);
}

void DeviceInfoEditView::setTypeName (const juce::String& text)
{
    typeLabel->setText (text, juce::dontSendNotification);
}

void DeviceInfoEditView::setContentText (const juce::String& text)
{
    contentLabel->setText (text, juce::dontSendNotification);
}

// The line goes 5 pixels below the value: the value ends at 50 (see resized()), so the line is at
// 55, inside the 70 pixels UpdateView gives a row.
void DeviceInfoEditView::paint (juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (style::SPLITTER_LINE_COLOUR);
    g.fillRect (0, contentLabel->getBottom() + 5, getWidth(), 1);
}

// The caption takes 0 to 20 and the value 25 to 50. The caption comes first, as the value's place
// is worked out from its bottom edge.
void DeviceInfoEditView::resized()
{
    typeLabel->setBounds (0, 0, getWidth(), 20);
    contentLabel->setBounds (0, typeLabel->getBottom() + 5, getWidth(), 25);
}

UpdateView::UpdateView (std::function<void()> onAction)
{
    const auto width = getWidth();

    // The order matters: showInfoPage writes the device's name to rows[0] and the version to
    // rows[1].
    rows.push_back (std::make_unique<DeviceInfoEditView> ("Device"));
    rows.back()->setContentText (juce::String (product::getDefaultConfig().displayName)); // no model known yet
    rows.push_back (std::make_unique<DeviceInfoEditView> ("Version to install"));
    rows.back()->setContentText ("(unknown)");
    for (auto& row : rows)
        addAndMakeVisible (*row);

    actionButton = std::make_unique<juce::TextButton> ("...");
    actionButton->setColour (juce::TextButton::textColourOnId, style::ACTION_BUTTON_TEXT_COLOUR);
    actionButton->setColour (juce::TextButton::textColourOffId, style::ACTION_BUTTON_TEXT_COLOUR);
    actionButton->setColour (juce::TextButton::buttonColourId, style::ACTION_BUTTON_BACKGROUND_COLOUR);
    actionButton->setSize (width, kInitialHeight);
    actionButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The button keeps a pointer to this member and does not own it, so the destructor has to take
    // it off again.
    actionButton->setLookAndFeel (&connectButtonLookAndFeel);
    actionButton->onClick = std::move (onAction);
    addAndMakeVisible (*actionButton);

    // Made before the progress text, which keeps a reference to it for its accessibility title.
    titleLabel = style::makePageLabel (style::TITLE_LABEL_FONT, style::TITLE_TEXT_COLOUR, false, width, kInitialHeight);
    addChildComponent (*titleLabel);

    subtitleLabel = std::make_unique<ProgressText> (*titleLabel);
    style::setUpPageLabel (*subtitleLabel, style::DEFAULT_TEXT_FONT, style::SUPPLEMENT_TEXT_COLOUR, true, width,
                           kInitialHeight);
    addAndMakeVisible (*subtitleLabel);

    spinner = std::make_unique<Spinner>();
    spinner->setSize (getWidth(), getHeight());
    addChildComponent (*spinner);
}

std::unique_ptr<juce::AccessibilityHandler> UpdateView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

// connectButtonLookAndFeel is declared last and so is destroyed first, while the button still
// exists. Clearing the pointers here keeps a component from holding a look-and-feel that is gone,
// which JUCE asserts on in debug builds.
UpdateView::~UpdateView()
{
    setLookAndFeel (nullptr);
    spinner->setLookAndFeel (nullptr);
    actionButton->setLookAndFeel (nullptr);
}

void UpdateView::showInfoPage (const juce::String& versionText, const juce::String& buttonText)
{
    for (auto& row : rows)
        row->setVisible (true);
    titleLabel->setVisible (false);
    subtitleLabel->setVisible (false);
    spinner->setVisible (false);
    actionButton->setVisible (true);
    // The update page disables the button, so coming back from it needs this.
    actionButton->setEnabled (true);

    // Asked anew at each call, so showing the page again picks up a model that has become known
    // since. With no callback set, the lookup gets null, as it does when no model is known.
    rows[0]->setContentText (juce::String (product::namedRow (modelNow ? modelNow() : nullptr).displayName));
    rows[1]->setContentText (versionText);
    actionButton->setButtonText (buttonText);
}

// The button stays in place but disabled, so a running write cannot be started a second time from
// here.
void UpdateView::showUpdatePage (const juce::String& title, const juce::String& newSubtitle)
{
    for (auto& row : rows)
        row->setVisible (false);
    titleLabel->setVisible (true);
    subtitleLabel->setVisible (true);
    spinner->setVisible (true);
    actionButton->setVisible (true);
    actionButton->setEnabled (false);

    subtitle = newSubtitle;
    // The figure and note of an earlier write are dropped before the text is set, or they would
    // show up in the next call of subtitleText().
    percentShown = -1;
    note.clear();
    titleLabel->setText (title, juce::dontSendNotification);
    subtitleLabel->setText (subtitle, juce::dontSendNotification);
    subtitleLabel->setPercent (-1);
    actionButton->setButtonText ("Updating");
}

void UpdateView::setProgressPercent (int percent)
{
    percentShown = percent;
    const auto text = subtitleText();
    ORN_LOG_INFO ("setProgressPercent pct={} subtitle='{}'", percent, text.toStdString());
    // The text is set before the figure, because setPercent sends the accessibility event and the
    // description read in answer to it is this text.
    subtitleLabel->setText (text, juce::dontSendNotification);
    subtitleLabel->setPercent (percent);
}

void UpdateView::setProgressNote (const juce::String& newNote)
{
    note = newNote;
    ORN_LOG_INFO ("setProgressNote note='{}'", note.toStdString());
    subtitleLabel->setText (subtitleText(), juce::dontSendNotification);
}

// With the subtitle "Keep it connected", 42 and the note "Starting again", the result is "Keep it
// connected  42%" and "Starting again" on a second line. 0 is shown as a figure, while a negative
// percentage adds nothing.
juce::String UpdateView::subtitleText() const
{
    auto text = subtitle;
    if (percentShown >= 0)
        text << "  " << percentShown << "%";
    if (note.isNotEmpty())
        text << "\n" << note;
    return text;
}

// Works in two passes: the first places the rows and the button over the whole height, the second
// fills the area above the button, so it needs the button's new position. The two sets of children
// overlap, which is fine as the pages never show both.
void UpdateView::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Rows, then the button near the bottom.
    juce::StretchableLayoutManager outer;
    std::vector<juce::Component*> items;
    int index = 0;
    for (auto& row : rows)
    {
        outer.setItemLayout (index++, 70, 70, 70);
        items.push_back (row.get());
    }
    // The sizes are minimum, maximum and preferred; JUCE takes a negative one as a share of the
    // whole. This gap, which has no component, may thus shrink to nothing or grow to half the
    // height.
    outer.setItemLayout (index++, 0, -0.5, 100);
    items.push_back (nullptr);
    outer.setItemLayout (index++, 32, 60, actionButton->getHeight());
    items.push_back (actionButton.get());
    outer.setItemLayout (index++, 0, -0.2, 30);
    items.push_back (nullptr);
    outer.layOutComponents (items.data(), index, 0, 0, w, h, true, true);

    // Title, spinner and progress text share the area above the button with the rows.
    juce::StretchableLayoutManager upper;
    upper.setItemLayout (0, 40, 40, 40);
    upper.setItemLayout (1, 48, 144, 96);
    upper.setItemLayout (2, 40, 120, 80);
    juce::Component* upperItems[] = {titleLabel.get(), spinner.get(), subtitleLabel.get()};
    upper.layOutComponents (upperItems, 3, 0, 0, w, actionButton->getY(), true, true);

    // The layout stretches the spinner over its slot, so it is put back to its fixed size in the
    // middle. In a slot of 300 by 96 it moves in by (300 - 48) / 2 = 126 and down by (96 - 48) / 2
    // = 24.
    const auto slot = spinner->getBounds();
    spinner->setBounds (slot.getX() + (slot.getWidth() - kSpinnerSize) / 2,
                        slot.getY() + (slot.getHeight() - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
}
