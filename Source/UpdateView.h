#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "LookAndFeel.h"
#include "ProductConfig.h"
#include "Spinner.h"

/** One line of the device info list: a small caption above a value, with a thin line below. */
class DeviceInfoEditView : public juce::Component
{
public:
    explicit DeviceInfoEditView (const juce::String& typeName);

    void setTypeName (const juce::String& text);
    void setContentText (const juce::String& text);

    const juce::Label& getTypeLabel() const noexcept { return *typeLabel; }
    const juce::Label& getContentLabel() const noexcept { return *contentLabel; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** One element for screen readers: the caption as its title, the value as its value. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::unique_ptr<juce::Label> typeLabel;
    std::unique_ptr<juce::Label> contentLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceInfoEditView)
};

/** The progress text of the update page. Screen readers see it as a progress bar: its title is the page's title,
    its value the percentage and its description the text itself. */
class ProgressText final : public juce::Label
{
public:
    explicit ProgressText (const juce::Label& pageTitle) : title (pageTitle) {}

    /** The figure shown, or a negative value while there is none; reported to screen readers as a change. */
    void setPercent (int newPercent);
    int getPercent() const noexcept { return percent; }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const juce::Label& title;
    int percent = -1;
};

/**
    The body of the pages around a firmware write: the info page (the device and the version to
    install, with the button that starts the update) and the update page (title, warning text with
    the running percentage, busy spinner).
*/
class UpdateView : public juce::Component
{
public:
    explicit UpdateView (std::function<void()> onAction);
    ~UpdateView() override;

    void showInfoPage (const juce::String& versionText, const juce::String& buttonText);
    /** The model known now, which the info page names (the family while it gives none). */
    std::function<const ProductConfig*()> modelNow;
    void showUpdatePage (const juce::String& title, const juce::String& subtitle);

    /** The kept subtitle, followed by two spaces and the percentage when it is 0 or more. */
    void setProgressPercent (int percent);

    /** A line below the subtitle and percentage until the next update page, such as that the program is started
        again; an empty note takes it away. */
    void setProgressNote (const juce::String& note);

    const DeviceInfoEditView& getRow (std::size_t index) const { return *rows.at (index); }
    juce::TextButton& getActionButton() noexcept { return *actionButton; }
    const juce::Label& getTitleLabel() const noexcept { return *titleLabel; }
    const juce::Label& getSubtitleLabel() const noexcept { return *subtitleLabel; }
    Spinner& getSpinner() noexcept { return *spinner; }

    void resized() override;

private:
    juce::String subtitleText() const;
    /** A layout box for screen readers: its children are the elements. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::vector<std::unique_ptr<DeviceInfoEditView>> rows;
    std::unique_ptr<juce::TextButton> actionButton;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<ProgressText> subtitleLabel;
    std::unique_ptr<Spinner> spinner;
    juce::String subtitle;
    int percentShown = -1;
    juce::String note;
    lookandfeel::ConnectButtonLookAndFeel connectButtonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateView)
};
