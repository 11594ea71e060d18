/*
 * Checks the toast and the spinner against the real message loop, timers and animator. Tests set a
 * state, run the loop until the awaited change comes, and only then compare, so a slow machine
 * makes them longer but does not fail them within the generous limit. Fixed waits are left for the
 * opposite case, a spinner that must stand still. The toast tests need no window, while the
 * spinner tests that expect turning put the parent on the desktop first, because the spinner
 * follows what is on screen.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "MessageToast.h"
#include "Spinner.h"
#include "ui/UiTestSupport.h"

namespace
{

using ui_testing::pump;
using ui_testing::pumpUntil;
using ui_testing::render;

// The same counter pumpUntil measures its limit with. Its start is arbitrary, so only differences
// between two readings mean anything.
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The toast is declared after its parent and so is destroyed before it. It lies 10 pixels inside
// the parent's left, top and right edges: 300 - 2 * 10 = 280.
struct ToastHost
{
    ToastHost()
    {
        parent.setSize (300, 200);
        parent.addAndMakeVisible (toast);
        toast.setBounds (10, 10, 280, 80);
    }

    juce::Component parent;
    MessageToast toast;
};

TEST (MessageToast, NeverShownToastDrawsNothingAlthoughVisible)
{
    ToastHost host;
    EXPECT_TRUE (host.toast.isVisible());
    EXPECT_EQ (host.toast.getAlpha(), 0.0f);
    host.toast.setMessage ("Cannot detect the device!");

    // Renders the parent, not the toast: a snapshot ignores the alpha of the component it is taken
    // of, but applies that of the children. A snapshot of the toast itself would show its panel
    // even at alpha 0.
    const auto image = render (host.parent);
    // Every third pixel is enough, as a panel of 280 x 80 cannot slip between the samples.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (MessageToast, SecondShowReplacesTheTextAndRestartsTheCountdown)
{
    ToastHost host;
    host.toast.setMessage ("first");
    host.toast.show (5000);
    // Faded in and done: the animator's last step leaves the alpha at 1 a moment before it lets go.
    ASSERT_TRUE (pumpUntil (
        [&] {
            return host.toast.getAlpha() == 1.0f &&
                   ! juce::Desktop::getInstance().getAnimator().isAnimating (&host.toast);
        }))
        << "the toast never faded in";

    // Read before the second show, so the measured time can only come out longer than the
    // countdown, not shorter. Had the first countdown gone on, the toast would go after about 5000
    // - 500 = 4500 ms, below the 4950 checked at the end.
    const auto second = now();
    host.toast.setMessage ("second");
    host.toast.show (5000);
    EXPECT_EQ (host.toast.getLabel().getText(), "second");
    EXPECT_FLOAT_EQ (host.toast.getAlpha(), 1.0f); // fully shown: nothing to fade in again

    // Gone only once the second countdown has run its 5000 ms, however late the first show was.
    ASSERT_TRUE (pumpUntil ([&] { return ! host.toast.isVisible(); })) << "the toast never faded out";
    // The fade-out hides the toast at once. The timer counts whole milliseconds of its own clock, so allow a few;
    // the first show's countdown would end it a whole fade-in (500 ms) earlier.
    EXPECT_GE (now() - second, 4950.0) << "the first show's countdown ended the toast";
    EXPECT_EQ (host.toast.getLabel().getText(), "second");
}

TEST (MessageToast, ShowAfterFadingOutFadesInAgainFromTransparent)
{
    ToastHost host;
    host.toast.setMessage ("one");
    // A short countdown, so that the fade-out comes soon. The toast is visible as soon as show
    // returns, so the wait below cannot end before it was shown.
    host.toast.show (50);
    ASSERT_TRUE (pumpUntil ([&] { return ! host.toast.isVisible(); })) << "the toast never faded out";

    host.toast.setMessage ("two");
    host.toast.show (5000);
    EXPECT_TRUE (host.toast.isVisible());
    // Read before the message loop runs again, so the fade-in cannot have finished yet. An alpha
    // left at 1 from the first show would fail here.
    EXPECT_LT (host.toast.getAlpha(), 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return host.toast.getAlpha() == 1.0f; })) << "the toast never faded in again";
}

TEST (MessageToast, PaintsARoundedPanelBehindCentredText)
{
    MessageToast toast;
    toast.setSize (200, 80);
    toast.setMessage ("Hi");
    // The toast was never shown, so its alpha is 0, yet the snapshot of the component itself
    // leaves that out and draws the panel in full.
    const auto image = render (toast);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                // rounded corner
    EXPECT_EQ (image.getPixelAt (10, 40), juce::Colour (0xFF454545)); // panel
    EXPECT_EQ (toast.getLabel().getBounds(), juce::Rectangle<int> (200, 80));
    EXPECT_EQ (toast.getLabel().getJustificationType(), juce::Justification::centred);
}

/** Samples the spinner's step every few milliseconds while the loop runs. */
struct StepSampler : juce::Timer
{
    // Every 3 ms is several times per 20 ms frame, so steps are rarely missed. The callback runs
    // in the message loop, as the spinner's reader on the same thread, and needs no lock.
    explicit StepSampler (const Spinner& s) : spinner (s) { startTimer (3); }
    void timerCallback() override
    {
        const int step = spinner.getStep();
        maxStep = std::max (maxStep, step);
        // A step lower than the one before means the count began again, for example 59 and then 0.
        // With previous at -1 there is nothing to compare yet, so the first sample does not count.
        // Once set, the flag stays set.
        wrapped = wrapped || (previous >= 0 && step < previous);
        previous = step;
        ++samples;
    }

    const Spinner& spinner;
    int maxStep = -1, previous = -1, samples = 0;
    bool wrapped = false;
};

TEST (Spinner, TurnsOnlyWhileVisibleAndResumesFromTheStepItReached)
{
    juce::Component parent;
    parent.setSize (100, 100);
    const ui_testing::ScopedOnDesktop window (parent);
    Spinner spinner;
    spinner.setBounds (0, 0, 48, 48);
    // Added without being made visible, so that the test can check the still spinner at step 0
    // before it starts it.
    parent.addChildComponent (spinner);
    EXPECT_FALSE (spinner.isTurning());
    EXPECT_EQ (spinner.getStep(), 0);

    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isTurning());
    ASSERT_TRUE (pumpUntil ([&] { return spinner.getStep() >= 5; })) << "the spinner did not turn";
    // The loop is not running between this line and the hiding below, so the step cannot move on
    // in between.
    const int reached = spinner.getStep();

    // Hidden, it stands still: nothing to wait for, so a few of its 20 ms frames go by.
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isTurning());
    // Time for ten frames of 20 ms, so a spinner still turning would be well past the step it had
    // reached.
    pump (200);
    EXPECT_EQ (spinner.getStep(), reached);

    spinner.setVisible (true);
    EXPECT_EQ (spinner.getStep(), reached); // no restart from zero
    // Compared with != and not >, because the step may wrap to 0 on its way.
    EXPECT_TRUE (pumpUntil ([&] { return spinner.getStep() != reached; })) << "the spinner did not turn again";
}

/** A window with two pages, the first shown; a spinner in a group on the first page. */
struct SpinnerWindow
{
    SpinnerWindow()
    {
        window.setSize (200, 200);
        window.addAndMakeVisible (page);
        window.addChildComponent (hiddenPage);
        page.addAndMakeVisible (group);
        group.addAndMakeVisible (spinner);
    }

    // Members are destroyed in reverse order, so the spinner goes first and the window last, each
    // child before its parent.
    juce::Component window, page, hiddenPage, group;
    Spinner spinner;
};

TEST (Spinner, TurnsOnlyWhileOnScreenWhateverTakesItOffAndBringsItBack)
{
    struct Case
    {
        const char* what;
        // Both take the window as an argument, so one table serves a new SpinnerWindow in each
        // round and no case inherits the changes of another.
        std::function<void (SpinnerWindow&)> off, on;
    };
    const Case cases[] = {
        {"its page hidden", [] (SpinnerWindow& w) { w.page.setVisible (false); },
         [] (SpinnerWindow& w) { w.page.setVisible (true); }},
        {"the group between them hidden", [] (SpinnerWindow& w) { w.group.setVisible (false); },
         [] (SpinnerWindow& w) { w.group.setVisible (true); }},
        {"its group taken out of the page", [] (SpinnerWindow& w) { w.page.removeChildComponent (&w.group); },
         [] (SpinnerWindow& w) { w.page.addChildComponent (w.group); }},
        {"the spinner moved to the hidden page and back",
         [] (SpinnerWindow& w) { w.hiddenPage.addChildComponent (w.spinner); },
         [] (SpinnerWindow& w) { w.group.addChildComponent (w.spinner); }},
        {"the window hidden", [] (SpinnerWindow& w) { w.window.setVisible (false); },
         [] (SpinnerWindow& w) { w.window.setVisible (true); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpinnerWindow w;
        EXPECT_FALSE (w.spinner.isTurning()) << "turning before its window is on the desktop";
        const ui_testing::ScopedOnDesktop onDesktop (w.window);
        EXPECT_TRUE (w.spinner.isTurning()) << "still when its window came on screen";

        c.off (w);
        // isVisible() tells only the component's own flag, which none of the cases touches. The
        // spinner therefore has to notice a change in its parents.
        EXPECT_TRUE (w.spinner.isVisible());
        // Checked without running the loop: the stop has to happen within the call that takes the
        // spinner off the screen, and the start below likewise.
        EXPECT_FALSE (w.spinner.isTurning());
        const int reached = w.spinner.getStep();
        pump (100);
        EXPECT_EQ (w.spinner.getStep(), reached);

        c.on (w);
        EXPECT_TRUE (w.spinner.isTurning());
    }
}

TEST (Spinner, StopsWhenItsWindowLeavesTheDesktop)
{
    juce::Component window;
    window.setSize (100, 100);
    Spinner spinner;
    window.addAndMakeVisible (spinner);
    {
        const ui_testing::ScopedOnDesktop onDesktop (window);
        EXPECT_TRUE (spinner.isTurning());
    }
    // Unlike the cases above, the stop is waited for here, so it may come a little after the
    // window has left the desktop.
    EXPECT_TRUE (pumpUntil ([&] { return ! spinner.isTurning(); })) << "still turning off the desktop";
}

TEST (Spinner, StepWrapsAfterFiftyNineAndNeverExceedsIt)
{
    juce::Component parent;
    parent.setSize (100, 100);
    const ui_testing::ScopedOnDesktop window (parent);
    Spinner spinner;
    parent.addAndMakeVisible (spinner); // adding it visible starts it
    EXPECT_TRUE (spinner.isTurning());

    // Declared after the spinner it refers to, so its timer ends before the spinner is gone.
    StepSampler sampler (spinner);
    ASSERT_TRUE (pumpUntil ([&] { return sampler.wrapped; }))
        << "no wrap seen; the highest step was " << sampler.maxStep;
    EXPECT_LE (sampler.maxStep, 59);
    // A delayed loop may miss the last steps before the wrap, so 50 is enough; a count that
    // started over much earlier would still fail.
    EXPECT_GE (sampler.maxStep, 50);
}

TEST (Spinner, DrawsTheRingStretchedToItsBounds)
{
    Spinner spinner;
    ASSERT_TRUE (spinner.getImage().isValid());
    // Twice the size means the image is 49 x 48, and the middle of the stretched ring is at (49,
    // 48), the pixel checked at the end.
    spinner.setSize (98, 96); // twice the image
    const auto image = render (spinner);
    int opaque = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 98; ++x)
            opaque += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    // Counts pixels with any alpha above 0, out of 98 * 96 = 9408, so it tells a drawn ring from a
    // blank or nearly blank picture without fixing its exact shape.
    EXPECT_GT (opaque, 500);
    EXPECT_EQ (image.getPixelAt (49, 48).getAlpha(), 0); // the middle of the ring is empty
}

} // namespace
