#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A busy indicator: the embedded ring, turning one step every 20 ms while the spinner is visible. */
class Spinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int kFrameIntervalMs = 20;
    static constexpr int kStepsPerTurn = 60;

    Spinner();
    ~Spinner() override;

    /** Starts turning when made visible and stops when hidden; the angle reached is kept. */
    void setVisible (bool shouldBeVisible) override;

    int getStep() const noexcept { return step; }
    bool isTurning() const noexcept { return isTimerRunning(); }
    const juce::Image& getImage() const noexcept { return image; }

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::Image image;
    int step = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
