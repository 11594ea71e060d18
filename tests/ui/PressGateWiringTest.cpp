#include <gtest/gtest.h>

#include <vector>

#include "MainComponent.h"
#include "state/State.h"
#include "support/PageTexts.h"
#include "support/ToolHints.h"
#include "ui/UiTestSupport.h"

// Real mouse presses, sent through the window as the window system sends them (the window works out the click
// count of a double click from the times and places of the presses), reach a page's button and the press gate:
// one press, one step, on the start pages and on the info pages alike.

namespace
{

enum class Kind
{
    start, // the start page's button (the connect, firmware, manual, failure and finish pages)
    info,  // the info page's button, which starts a write
    check, // no button: a page that waits for a task
};

/** Shows the page kinds of a script one after another and counts the presses that reach each page. The button
    of a page leads to the next page; so does a task's event (TaskFinished), which needs no press. */
struct Script
{
    std::vector<Kind> pages;
    std::vector<int> presses = std::vector<int> (pages.size(), 0);
};

// A failure page's text: in the narrowest window it pushes the start page's button down onto the place of the
// info page's, so that a double click on the one lands its second click on the other.
const juce::String kFailureText = juce::String (testing_support::kIncompleteHint) + "\n\n" +
                                  testing_support::kTrySentence + "\n\nE003: Failed to update wireless module";

class PageState final : public CloneableState<PageState>
{
public:
    PageState (Engine* host, Script& s, std::size_t i) : CloneableState (host), script (&s), index (i) {}

    void enter() const override
    {
        switch (script->pages[index])
        {
            case Kind::start:
                engine->pages().showStartPage (MainComponent::ImageStatus::Warning, "Firmware Update Failed",
                                               kFailureText, "Retry");
                break;
            case Kind::info: engine->pages().showInfoPage ("1.3.0", "Update Firmware"); break;
            case Kind::check: engine->pages().showCheckPage ("Checking the firmware ..."); break;
        }
    }

    std::unique_ptr<State> transition (const Event& event) const override
    {
        const bool pressed = dynamic_cast<const ButtonClicked*> (&event) != nullptr;
        if (pressed)
            ++script->presses[index];
        if ((pressed || dynamic_cast<const TaskFinished*> (&event) != nullptr) && index + 1 < script->pages.size())
            return std::make_unique<PageState> (engine, *script, index + 1);
        return nullptr;
    }

private:
    Script* script;
    std::size_t index;
};

/** The main component in a window of its own, with a mouse over it. */
struct Window
{
    explicit Window (Script& script)
        : host (std::make_unique<MainComponent> ([&script] (Engine* h)
                                                 { return std::make_unique<PageState> (h, script, 0); })),
          onDesktop (*host), mouse (*host)
    {
        host->setSize (MainComponent::kMinimumWidth, 667); // as narrow as the window goes
    }

    /** The middle of the shown page's button. */
    juce::Point<int> button() const { return ui_testing::pageButtonCentre (*host); }
    bool onButton (juce::Point<int> at) const { return ui_testing::pageButtonBounds (*host).contains (at); }

    /** Delivers what the presses posted: the page a press leads to is shown. */
    void settle() { host->getEngine().handleUpdateNowIfNeeded(); }

    std::unique_ptr<MainComponent> host;
    ui_testing::ScopedOnDesktop onDesktop;
    ui_testing::Mouse mouse;
};

const char* nameOf (Kind kind)
{
    return kind == Kind::start ? "start" : kind == Kind::info ? "info" : "check";
}

// Long enough after a click that the next one is a click of its own, not part of a double click.
constexpr int kLater = 5000;

TEST (PressGateWiring, ADoubleClickActsOnceWhicheverPageItBringsUp)
{
    // The first click acts on its page; the second click of the double click lands, at the same spot, on the
    // page the first one brought up, and does nothing there. A click of its own on that page then acts.
    const std::vector<std::pair<Kind, Kind>> steps{
        {Kind::start, Kind::start}, {Kind::start, Kind::info}, {Kind::info, Kind::start}, {Kind::info, Kind::info}};
    for (const auto& [first, second] : steps)
    {
        SCOPED_TRACE (std::string (nameOf (first)) + " page, then " + nameOf (second) + " page");
        Script script{{first, second}};
        Window window (script);
        const auto at = window.button();
        window.mouse.click (at, 0);
        window.settle();
        ASSERT_EQ (script.presses, (std::vector<int>{1, 0}));
        ASSERT_TRUE (window.onButton (at)) << "the second click would land beside the button: lay the pages out anew";
        window.mouse.click (at, 120);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{1, 0}));

        window.mouse.click (window.button(), kLater);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{1, 1}));
    }
}

TEST (PressGateWiring, ATripleClickActsOnceAndTheNextPagesOwnClickActs)
{
    for (const auto kind : {Kind::start, Kind::info})
    {
        SCOPED_TRACE (nameOf (kind));
        Script script{{kind, kind}};
        Window window (script);
        const auto at = window.button();
        for (int click = 0; click < 3; ++click)
        {
            window.mouse.click (at, click * 120);
            window.settle();
        }
        EXPECT_EQ (script.presses, (std::vector<int>{1, 0}));
        // Clicked again and again on the second page, each click of its own: only the first acts.
        for (int click = 1; click <= 2; ++click)
        {
            window.mouse.click (window.button(), kLater * click);
            window.settle();
        }
        EXPECT_EQ (script.presses, (std::vector<int>{1, 1}));
    }
}

TEST (PressGateWiring, APressBegunBeforeThePageChangedDoesNotActOnTheNewPage)
{
    // The mouse goes down on a page's button; while it is held, a task ends and the next page of the same view
    // comes up (its button in the same place); the release there is not a press of the new page.
    for (const auto kind : {Kind::start, Kind::info})
    {
        SCOPED_TRACE (nameOf (kind));
        Script script{{kind, kind}};
        Window window (script);
        const auto at = window.button();
        window.mouse.down (at, 0);
        window.host->getEngine().triggerWith (std::make_unique<TaskFinished> (true));
        window.settle();
        ASSERT_TRUE (window.onButton (at));
        window.mouse.up (at, 200);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{0, 0}));

        window.mouse.click (at, kLater);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{0, 1}));
    }
}

TEST (PressGateWiring, ADoubleClickThroughACheckPageActsOnceOnThePageAfterIt)
{
    // Next on a start page brings up a check page, whose task ends between the two clicks: the second click
    // lands on the info page that follows, and does not start its write.
    for (const auto last : {Kind::info, Kind::start})
    {
        SCOPED_TRACE (nameOf (last));
        Script script{{Kind::start, Kind::check, last}};
        Window window (script);
        const auto at = window.button();
        window.mouse.click (at, 0);
        window.settle();
        window.host->getEngine().triggerWith (std::make_unique<TaskFinished> (true));
        window.settle();
        window.mouse.click (at, 120);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{1, 0, 0}));

        window.mouse.click (window.button(), kLater);
        window.settle();
        EXPECT_EQ (script.presses, (std::vector<int>{1, 0, 1}));
    }
}

} // namespace
