#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>

#include <juce_events/juce_events.h>

#include "Power.h"
#include "RunContext.h"
#include "state/Engine.h"

class Event;
class State;

/** Drives the wizard: the current state, the events handed to it one by one on the message thread, the tasks its
    states run one at a time on the worker thread "task", the run's context and the write guard. The states show
    their pages on the Pages it is given (the window, or the command line's terminal); the engine needs no component
    and no display: events and answers reach the message thread through the message manager.

    A face of the updater starts a run with
        FlowEngine engine (pages);  // pages: its own Pages, which outlives the engine
        engine.start (firstState);  // a StateFactory: the first state, made with the engine
    and runs the message loop; the face's button sends engine.triggerWith (std::make_unique<ButtonClicked>()).
    Destroying the engine ends the run (see ~FlowEngine). */
class FlowEngine final : public Engine, public juce::AsyncUpdater, private juce::Thread
{
public:
    /** Makes a state that works with the engine given: the first state of a run. */
    using StateFactory = std::function<std::unique_ptr<State> (Engine*)>;

    /** Starts the worker, which waits for the first task. No state is current until start(). Message thread. */
    explicit FlowEngine (Pages& pagesToShow);

    /** Leaves the current state, then ends the worker without force: a running task sees the exit request
        (juce::Thread::currentThreadShouldExit()) and ends its waits, reads and child processes early, and is
        waited for until it has returned. Tasks still queued never run; events still queued are dropped without a
        transition; answers still on their way to the message thread are dropped. Message thread. */
    ~FlowEngine() override;

    /** Makes the first state with this engine and enters it. Once. Message thread. */
    void start (const StateFactory& firstState);

    // Engine.
    Pages& pages() override { return shownOn; }
    RunContext& context() override { return runContext; }
    void triggerWith (std::unique_ptr<Event> event) override;
    void addTask (std::function<void()> task) override;
    void onMessageThread (std::function<void()> fn) override;
    void guardWrites() override { writeGuard.raise(); }
    void endWrites() override { writeGuard.lower(); }
    bool writesGuarded() const override { return writeGuard.isRaised(); }

    /** Runs work as a task on the worker; the function it returns is then called on the message thread (unless the
        engine is gone by then), told whether the state that was current when asked still is. Message thread. */
    void askWorker (std::function<std::function<void (bool sameState)>()> work);

    /** How many times the current state has been replaced: an answer compares it with the count when it was asked
        for, to tell whether the state that asked is still current. Message thread. */
    std::uint64_t getStateChanges() const noexcept { return stateChanges; }

private:
    void handleAsyncUpdate() override;
    void run() override;

    Pages& shownOn;
    RunContext runContext;
    std::unique_ptr<State> currentState;
    // Counts the state changes, so that an answer can tell whether the state that asked is still current.
    std::uint64_t stateChanges = 0;

    std::mutex eventMutex;
    std::queue<std::unique_ptr<Event>, std::deque<std::unique_ptr<Event>>> events;

    std::mutex taskMutex;
    std::queue<std::function<void()>, std::deque<std::function<void()>>> tasks;

    // Whether the engine still exists, for what reaches the message thread after it was posted: false from the
    // start of the destructor. Read and written on the message thread only; shared with those posted functions.
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    // Released when the engine goes (the window closed), after the destructor has stopped the worker and the
    // flashing program it ran.
    power::WriteGuard writeGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowEngine)
};
