#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A busy indicator: the embedded ring, turning one step every 20 ms while the spinner is on screen (visible,
    with every parent visible, in a window on the desktop). A hidden page view, or a spinner whose window is not
    shown, does not turn. */
class Spinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int kFrameIntervalMs = 20;
    static constexpr int kStepsPerTurn = 60;

    Spinner();
    ~Spinner() override;

    /** Starts turning when made visible (and on screen) and stops when hidden; the angle reached is kept. */
    void setVisible (bool shouldBeVisible) override;

    int getStep() const noexcept { return step; }
    bool isTurning() const noexcept { return isTimerRunning(); }
    const juce::Image& getImage() const noexcept { return image; }

    void paint (juce::Graphics& g) override;

private:
    /** Follows whether the spinner is on screen through its own and every parent's visibility, the parent chain
        and the window. */
    class ShowingWatcher final : public juce::ComponentMovementWatcher
    {
    public:
        explicit ShowingWatcher (Spinner& s) : juce::ComponentMovementWatcher (&s), spinner (s) {}

        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override { spinner.updateTurning(); }
        void componentVisibilityChanged() override { spinner.updateTurning(); }

    private:
        Spinner& spinner;
    };

    void updateTurning();
    void timerCallback() override;

    juce::Image image;
    int step = 0;
    ShowingWatcher watcher{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
