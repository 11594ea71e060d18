#include "MessageToast.h"

#include "Style.h"

namespace
{
constexpr int kFadeInMs = 500;
constexpr int kFadeOutMs = 500;
constexpr float kCornerRadius = 10.0f;
} // namespace

MessageToast::MessageToast()
{
    initViews();
    // Nothing shows until the first show(), even once the host has made the toast visible.
    setAlpha (0.0f);
    // Screen readers hear a message when it appears (the host announces it); the panel, mostly transparent and
    // holding an old text, is not in their tree.
    setAccessible (false);
}

MessageToast::~MessageToast()
{
    stopTimer();
}

void MessageToast::initViews()
{
    label = std::make_unique<juce::Label>();
    label->setFont (style::EDIT_TEXT_FONT);
    label->setColour (juce::Label::textColourId, style::TOAST_TEXT_COLOUR);
    label->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*label);
}

void MessageToast::setMessage (const juce::String& text)
{
    label->setText (text, juce::dontSendNotification);
}

void MessageToast::show (int milliseconds)
{
    stopTimer();
    juce::Desktop::getInstance().getAnimator().fadeIn (this, kFadeInMs);
    startTimer (milliseconds);
}

void MessageToast::timerCallback()
{
    juce::Desktop::getInstance().getAnimator().fadeOut (this, kFadeOutMs);
    stopTimer();
}

void MessageToast::paint (juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (style::TOAST_BACKGROUND_COLOUR);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCornerRadius);
}

void MessageToast::resized()
{
    label->setBounds (0, 0, getWidth(), getHeight());
}
