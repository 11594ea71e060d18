#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

/** A rounded panel with one line of text that fades in, stays for a while and fades out. */
class MessageToast : public juce::Component, private juce::Timer
{
public:
    MessageToast();
    ~MessageToast() override;

    /** Replaces the text at once, also while the toast is on screen. */
    void setMessage (const juce::String& text);

    /** Fades in over 500 ms and starts fading out the given time after this call. */
    void show (int milliseconds);

    const juce::Label& getLabel() const noexcept { return *label; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void initViews();
    void timerCallback() override;

    std::unique_ptr<juce::Label> label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageToast)
};
