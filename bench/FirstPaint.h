#pragma once

// A transparent component laid over a window's content, last among its children, so that its paint() runs
// at the end of the pass that paints the content: the moment of the first painted page.

#include <cstdint>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/ProcessStats.h"

namespace bench
{

class FirstPaintMarker final : public juce::Component, private juce::ComponentListener
{
public:
    /** onFirstPaint receives the monotonic time of the first paint, once. */
    FirstPaintMarker (juce::Component& content, std::function<void (std::int64_t)> onFirstPaint)
        : target (content), callback (std::move (onFirstPaint))
    {
        setInterceptsMouseClicks (false, false);
        setBounds (content.getLocalBounds());
        target.addAndMakeVisible (*this);
        target.addComponentListener (this);
    }

    ~FirstPaintMarker() override
    {
        target.removeComponentListener (this);
        target.removeChildComponent (this);
    }

    void paint (juce::Graphics&) override
    {
        if (callback)
            std::exchange (callback, nullptr) (monotonicNs());
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override { setBounds (target.getLocalBounds()); }

    juce::Component& target;
    std::function<void (std::int64_t)> callback;
};

} // namespace bench
