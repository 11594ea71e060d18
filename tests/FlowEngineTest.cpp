/*
 * Runs a FlowEngine without a window and checks what its states wrote into a Journal against the
 * expected order. Events posted with triggerWith stay queued until the test calls
 * handleUpdateNowIfNeeded or runs the message loop, so the test's own thread decides when states
 * react. Tests with worker tasks hold them in place with atomics, a promise or a condition
 * variable, so the interleaving under test is certain rather than likely. The Journal is declared
 * before the Host in each test, because states write to it until the engine is gone.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "FlowEngine.h"
#include "Pages.h"
#include "state/State.h"
#include "support/LogCapture.h"

namespace
{

using namespace std::chrono_literals;

// What the test states did, in order, as short words.
struct Journal
{
    // No lock: states write here on the thread that drains events, which is also the thread the
    // tests read from. Tasks on the worker must not add lines.
    std::vector<std::string> lines;
    void add (std::string line) { lines.push_back (std::move (line)); }
};

/** A state that records enter, leave and transition, and follows a small script of reactions. */
class ScriptedState final : public CloneableState<ScriptedState>
{
public:
    enum class OnButton
    {
        Stay,
        GoToOther,
        GoToSame,
    };

    ScriptedState (Engine* host, Journal& j, std::string stateName, OnButton reaction, bool postFromEnter = false)
        : CloneableState (host), journal (&j), name (std::move (stateName)), onButton (reaction),
          postOnEnter (postFromEnter)
    {
    }

    // The line is recorded before anything is posted, so a state's enter stands ahead of whatever
    // its own event causes.
    void enter() const override
    {
        journal->add (name + ".enter");
        engine->pages().showStartPage (Pages::ImageStatus::Normal, juce::String (name), "text", "Next");
        if (postOnEnter)
            engine->triggerWith (std::make_unique<TaskFinished> (true, "from enter"));
    }

    void leave() const override { journal->add (name + ".leave"); }

    // A null result keeps the current state; any other result is the state that replaces it.
    std::unique_ptr<State> transition (const Event& event) const override
    {
        // Handled before the button and whatever the reaction is. The message becomes part of the
        // line, so a test can tell one finished task from another, as in "A.task:0" and
        // "A.task:1".
        if (const auto* finished = dynamic_cast<const TaskFinished*> (&event))
        {
            journal->add (name + ".task:" + finished->message);
            return nullptr;
        }
        // Other events are ignored without a line, which is how the tests see that an event was
        // not handled.
        if (dynamic_cast<const ButtonClicked*> (&event) == nullptr)
            return nullptr;

        journal->add (name + ".button");
        switch (onButton)
        {
            case OnButton::Stay: return nullptr;
            case OnButton::GoToOther:
                // B stays on every later click, so a chain of clicks ends there. It inherits
                // postOnEnter, so with that flag set B posts a TaskFinished from its enter just as
                // A did.
                return std::make_unique<ScriptedState> (engine, *journal, "B", OnButton::Stay, postOnEnter);
            // The copy has the same name but the reaction Stay, and it posts nothing on enter, so
            // one click gives exactly one leave and one more enter.
            case OnButton::GoToSame: return std::make_unique<ScriptedState> (engine, *journal, name, OnButton::Stay);
        }
        return nullptr;
    }

private:
    // Not owned. It must outlive the last state, whose leave is recorded while the engine is being
    // destroyed.
    Journal* journal;
    std::string name;
    OnButton onButton;
    bool postOnEnter;
};

/** Pages without a window: what the last page said, and how often the pictures were to be reloaded. */
class RecordedPages final : public Pages
{
public:
    void showStartPage (ImageStatus, const juce::String& title, const juce::String& text, const juce::String&) override
    {
        shownTitle = title;
        shownText = text;
    }
    void showCheckPage (const juce::String& text) override { shownText = text; }
    void showInfoPage (const juce::String& info, const juce::String&) override { shownText = info; }
    void showUpdatePage (const juce::String& title, const juce::String&) override { shownTitle = title; }
    void setUpdateProgress (int) override {}
    void setUpdateNote (const juce::String&) override {}
    void popupMessage (const juce::String&, int) override {}
    void reloadProductImages() override { ++reloads; }
    void identifyAndRefreshConnectPage (bool, std::function<void()>) override {}
    void quitApplication() const override {}

    juce::String shownTitle, shownText;
    int reloads = 0;
};

/** An engine on pages without a window, started in state "A". */
struct Host
{
    Host (Journal& journal, ScriptedState::OnButton reaction, bool postFromEnter)
    {
        // Both members exist by now, so the first state's enter can already show its page.
        engine.start ([&] (Engine* host)
                      { return std::make_unique<ScriptedState> (host, journal, "A", reaction, postFromEnter); });
    }

    // Must stay above the engine: members are destroyed in reverse order, so the pages are still
    // there while the engine closes.
    RecordedPages pages;
    FlowEngine engine{pages};
};

// On the heap so that a test can end the engine at a chosen moment with host.reset().
std::unique_ptr<Host> makeHost (Journal& journal, ScriptedState::OnButton reaction, bool postFromEnter = false)
{
    return std::make_unique<Host> (journal, reaction, postFromEnter);
}

/** Waits until done() holds; false when the limit passed first. The limit only tells "late" from "never". */
template <typename Predicate> bool waitFor (Predicate done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the clock, so one that already holds succeeds whatever the
    // limit. The message loop does not run here: only wait for something another thread sets, as
    // queued events stay undelivered.
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

using Lines = std::vector<std::string>;

TEST (FlowEngine, TwoQueuedEventsAreHandledInOneCallbackAndTheSecondGoesToTheNewState)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::GoToOther);
    host->engine.triggerWith (std::make_unique<ButtonClicked>());
    host->engine.triggerWith (std::make_unique<ButtonClicked>());
    // One call drains both clicks. The first replaces A with B, the second then goes to B, which
    // stays; that is one change of state and so one reload.
    host->engine.handleUpdateNowIfNeeded();

    EXPECT_EQ (journal.lines, (Lines{"A.enter", "A.button", "A.leave", "B.enter", "B.button"}));
    EXPECT_EQ (host->pages.shownTitle, "B");
    EXPECT_EQ (host->pages.reloads, 1); // a model identified meanwhile shows its pictures on the new page
    EXPECT_FALSE (host->engine.isUpdatePending());
}

TEST (FlowEngine, EventPostedFromEnterIsHandledInTheSameDrainAfterEnterReturns)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::GoToOther, true);
    // Takes the TaskFinished that A posted from its enter out of the queue; otherwise its line
    // would mix with those of the click below.
    host->engine.handleUpdateNowIfNeeded(); // the first state's own event
    journal.lines.clear();

    host->engine.triggerWith (std::make_unique<ButtonClicked>());
    host->engine.handleUpdateNowIfNeeded();
    // B posts while its enter is still running, yet its task line comes after "B.enter" and
    // without a second call: the event is queued, not handled on the spot, and the drain goes on
    // until the queue is empty.
    EXPECT_EQ (journal.lines, (Lines{"A.button", "A.leave", "B.enter", "B.task:from enter"}));
}

TEST (FlowEngine, NullTransitionChangesNothing)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::Stay);
    const auto before = host->pages.shownTitle;
    host->engine.triggerWith (std::make_unique<ButtonClicked>());
    host->engine.triggerWith (std::make_unique<AlreadyInUpdateMode>()); // not handled at all
    host->engine.handleUpdateNowIfNeeded();

    // Only the click left a line; the other event fell through to the null result.
    EXPECT_EQ (journal.lines, (Lines{"A.enter", "A.button"}));
    EXPECT_EQ (host->pages.shownTitle, before);
    EXPECT_EQ (host->pages.reloads, 0);
}

TEST (FlowEngine, TransitionToTheSameClassLeavesAndEntersAgain)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::GoToSame);
    host->engine.triggerWith (std::make_unique<ButtonClicked>());
    host->engine.handleUpdateNowIfNeeded();
    // The engine acts on getting a state at all, without comparing it with the current one, so
    // leave and enter both run even from A to A.
    EXPECT_EQ (journal.lines, (Lines{"A.enter", "A.button", "A.leave", "A.enter"}));
}

TEST (FlowEngine, EventsFromOtherThreadsReachTheMessageThreadInOrder)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::Stay);
    std::thread poster (
        [&]
        {
            for (int i = 0; i < 3; ++i)
                host->engine.triggerWith (std::make_unique<TaskFinished> (true, std::to_string (i)));
        });
    // Joined before the loop runs, so all three events are posted before the first is handled.
    poster.join();
    // The loop runs until the three events have arrived; the bound only tells "late" from "never".
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Four lines are "A.enter" and one for each of the three events. Each pass runs the loop for 5
    // ms and then looks again.
    while (journal.lines.size() < 4 && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (journal.lines, (Lines{"A.enter", "A.task:0", "A.task:1", "A.task:2"}));
}

TEST (FlowEngine, TasksRunOneAtATimeInOrderAndALateTaskStartsRightAfterTheRunningOne)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::Stay);

    std::mutex m;
    std::vector<std::string> order;
    std::atomic<bool> firstStarted{false}, release{false}, secondDone{false};
    std::atomic<int> running{0}, maxRunning{0};
    // Called on the worker, hence the lock around the shared vector.
    const auto track = [&] (const std::string& what)
    {
        const std::scoped_lock lock (m);
        order.push_back (what);
    };
    const auto body = [&] (const std::string& label)
    {
        // The increment yields the count including this body, so a second body running at the same
        // time would raise the maximum to 2.
        maxRunning = std::max (maxRunning.load(), ++running);
        track (label + " start");
        std::this_thread::sleep_for (5ms);
        track (label + " end");
        --running;
    };

    host->engine.addTask (
        [&]
        {
            body ("first");
            // Set after the body, so "first end" is already recorded while the task keeps the
            // worker busy in the loop below.
            firstStarted = true;
            while (! release)
                std::this_thread::sleep_for (1ms);
        });
    ASSERT_TRUE (waitFor ([&] { return firstStarted.load(); }));
    host->engine.addTask (
        [&]
        {
            body ("second");
            secondDone = true;
        });
    // Only now may the first task return, so the second was certainly added while the first was
    // still running.
    release = true;

    // The flag is set after the second task's last line, so order can be read below without the
    // lock.
    ASSERT_TRUE (waitFor ([&] { return secondDone.load(); }));
    EXPECT_EQ (order, (Lines{"first start", "first end", "second start", "second end"}));
    EXPECT_EQ (maxRunning.load(), 1);
}

TEST (FlowEngine, ClosingWhileATaskRunsDropsQueuedTasksAndEvents)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::GoToOther);

    std::atomic<bool> started{false}, sawExitRequest{false}, queuedTaskRan{false};
    host->engine.addTask (
        [&]
        {
            started = true;
            // A well-behaved task ends its wait when the engine goes (the window closes).
            while (! juce::Thread::currentThreadShouldExit())
                std::this_thread::sleep_for (1ms);
            sawExitRequest = true;
        });
    // Waits behind the first task, which holds the worker until it is asked to exit.
    host->engine.addTask ([&] { queuedTaskRan = true; });
    ASSERT_TRUE (waitFor ([&] { return started.load(); }));
    // No message loop runs between here and the reset, so the click is still queued when the
    // engine goes.
    host->engine.triggerWith (std::make_unique<ButtonClicked>());

    // Destroying the engine asks the running task to exit, waits for it, and leaves the current
    // state, hence "A.leave" without a "B.enter".
    host.reset();

    EXPECT_TRUE (sawExitRequest);
    EXPECT_FALSE (queuedTaskRan);
    EXPECT_EQ (journal.lines, (Lines{"A.enter", "A.leave"}));       // the event never reached the state
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // nothing left to deliver
}

TEST (FlowEngine, ClosingWaitsForARunningTaskHoweverLongItTakesToGiveWay)
{
    // A task that needs longer than any fixed wait to give way (a slow machine, a picture still being decoded): the
    // engine's end waits for it. A thread stopped by force would run on inside the destroyed engine.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool closingWaits = false;
    };
    Gate gate; // outlives the capture, which takes the sink below away with it
    const testing_support::ScopedLogCapture capture;
    class OpensOnTheCloseWait final : public orn::log::Sink
    {
    public:
        explicit OpensOnTheCloseWait (Gate& g) : Sink (orn::log::Info), shared (g) {}
        void process (const orn::log::LogMeta*, std::string_view text) const override
        {
            // The engine's log line serves as the signal, so the text must match it word for word;
            // a different wording would leave the task waiting for its full 60 s.
            if (text != "Closing: waiting for the running task to give way")
                return;
            {
                // The flag changes under the lock, so the task cannot check it, find it false and
                // then miss the notification.
                const std::scoped_lock lock (shared.mutex);
                shared.closingWaits = true;
            }
            shared.changed.notify_all();
        }

    private:
        Gate& shared;
    };
    orn::log::Sinks::defaultSinks.addSink (std::make_shared<OpensOnTheCloseWait> (gate));

    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::Stay);
    std::atomic<bool> started{false}, returned{false}, sawExitRequest{false};
    host->engine.addTask (
        [&]
        {
            started = true;
            // Held until the closing has said that it waits (the outer limit only against a hang).
            {
                std::unique_lock lock (gate.mutex);
                // Waiting releases the mutex, which lets the sink take it on the closing thread.
                // The predicate also covers a message logged before the task got here.
                gate.changed.wait_for (lock, 60s, [&] { return gate.closingWaits; });
            }
            // Read after the engine has said that it waits, so true shows that the request to exit
            // came before that wait.
            sawExitRequest = juce::Thread::currentThreadShouldExit();
            returned = true;
        });
    ASSERT_TRUE (waitFor ([&] { return started.load(); }));

    host.reset();

    EXPECT_TRUE (returned) << "the engine ended while its task still ran";
    EXPECT_TRUE (sawExitRequest);
}

TEST (FlowEngine, AnAnswerFromTheWorkerTellsWhetherTheStateThatAskedIsStillCurrent)
{
    for (const bool stateChanges : {false, true})
    {
        Journal journal;
        auto host = makeHost (journal, ScriptedState::OnButton::GoToOther);
        std::promise<void> release;
        std::atomic<bool> onWorker{false};
        std::optional<bool> answeredSameState;
        // The function runs on the worker, and what it returns runs on the message thread with the
        // verdict. share() makes the future copyable, and so the closure too.
        host->engine.askWorker (
            [&, released = release.get_future().share()]
            {
                onWorker = ! juce::MessageManager::existsAndIsCurrentThread();
                // Holds the answer back until the state has, or has not, been changed below.
                released.wait();
                return [&] (bool sameState) { answeredSameState = sameState; };
            });
        if (stateChanges)
        {
            // A becomes B while the worker is still blocked, so the state that asked is gone
            // before the answer exists.
            host->engine.triggerWith (std::make_unique<ButtonClicked>());
            host->engine.handleUpdateNowIfNeeded();
        }
        release.set_value();
        const auto end = std::chrono::steady_clock::now() + 30s; // only against a hang
        // The answer is a plain optional because its callback runs on this thread, inside the
        // loop.
        while (! answeredSameState && std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        ASSERT_TRUE (answeredSameState.has_value()) << stateChanges;
        EXPECT_EQ (*answeredSameState, ! stateChanges);
        EXPECT_TRUE (onWorker);
    }
}

TEST (FlowEngine, WhatReachesTheMessageThreadAfterTheEngineHasGoneIsDropped)
{
    Journal journal;
    auto host = makeHost (journal, ScriptedState::OnButton::Stay);
    bool ran = false, answered = false;
    std::atomic<bool> asked{false};
    // Queued only: nothing runs the message loop until the engine is gone.
    host->engine.onMessageThread ([&] { ran = true; });
    host->engine.askWorker (
        [&]
        {
            asked = true;
            return [&] (bool) { answered = true; };
        });
    // Shows only that the worker has begun. Its answer may or may not be posted by the time of the
    // reset, and it must be dropped either way.
    ASSERT_TRUE (waitFor ([&] { return asked.load(); }));
    host.reset();
    // Gives anything still queued 50 ms to arrive, so the flags below would show a late call.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (ran);
    EXPECT_FALSE (answered);
}

} // namespace
