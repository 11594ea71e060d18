#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "LookAndFeel.h"
#include "ProductConfig.h"
#include "Spinner.h"

/**
    The body of the pages where the user reads instructions and presses one button (start page), or
    waits while the updater is busy (check page). A "Help Center" link at the bottom opens the active
    model's help page.
*/
class PreparationView : public juce::Component
{
public:
    explicit PreparationView (std::function<void()> onAction);
    ~PreparationView() override;

    /** Title, body text and the action button; no spinner. An empty title leaves its band empty. */
    void showStartPage (const juce::String& title, const juce::String& text, const juce::String& buttonText);

    /** The text in the title band with the busy spinner; body text and action button hidden. */
    void showCheckPage (const juce::String& text);

    /** Opens a help page; replaceable so that a test can see the address without a browser. */
    std::function<void (const juce::URL&)> openUrl = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    /** The model known now, whose help page the help link opens (the family's while it gives none). */
    std::function<const ProductConfig*()> modelNow;

    const juce::Label& getTitleLabel() const noexcept { return *titleLabel; }
    const juce::Label& getTextLabel() const noexcept { return *textLabel; }
    juce::TextButton& getActionButton() noexcept { return *actionButton; }
    juce::DrawableButton& getHelpIconButton() noexcept { return *helpIconButton; }
    juce::TextButton& getHelpButton() noexcept { return *helpButton; }
    Spinner& getSpinner() noexcept { return *spinner; }

    void resized() override;

private:
    /** A layout box for screen readers: its children are the elements. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void openHelpPage() const;

    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> textLabel;
    std::unique_ptr<juce::TextButton> actionButton;
    juce::DrawableImage helpIcon;
    std::unique_ptr<juce::DrawableButton> helpIconButton;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<Spinner> spinner;
    lookandfeel::ConnectButtonLookAndFeel connectButtonLookAndFeel;
    lookandfeel::UrlButtonLookAndFeel urlButtonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreparationView)
};
