#include "FlowEngine.h"

#include <utility>

#include "Pages.h"
#include "orn/log/Log.h"
#include "state/State.h"

namespace
{

// How long the destructor waits for a running task before it notes in the log that it goes on waiting.
constexpr int kTaskStopWaitMs = 100;

} // namespace

FlowEngine::FlowEngine (Pages& pagesToShow) : juce::Thread ("task"), shownOn (pagesToShow)
{
    startThread();
}

FlowEngine::~FlowEngine()
{
    if (currentState != nullptr)
        currentState->leave();
    *alive = false;

    // A running task sees the exit request through juce::Thread::currentThreadShouldExit() and ends its waits,
    // reads and child processes early, so the worker is waited for until it has returned. It is never stopped by
    // force: a thread cancelled by force runs on to its next cancellation point, inside this destroyed object.
    signalThreadShouldExit();
    notify();
    if (! waitForThreadToExit (kTaskStopWaitMs))
    {
        ORN_LOG_INFO ("Closing: waiting for the running task to give way");
        waitForThreadToExit (-1);
    }

    // Tasks still queued never run; events still queued are dropped without a transition.
    {
        const std::scoped_lock lock (taskMutex);
        tasks = {};
    }
    {
        const std::scoped_lock lock (eventMutex);
        events = {};
    }
    cancelPendingUpdate();
}

void FlowEngine::start (const StateFactory& firstState)
{
    jassert (currentState == nullptr);
    currentState = firstState (this);
    currentState->enter();
}

void FlowEngine::triggerWith (std::unique_ptr<Event> event)
{
    {
        const std::scoped_lock lock (eventMutex);
        events.push (std::move (event));
    }
    triggerAsyncUpdate();
}

void FlowEngine::addTask (std::function<void()> task)
{
    {
        const std::scoped_lock lock (taskMutex);
        tasks.push (std::move (task));
    }
    notify();
}

void FlowEngine::onMessageThread (std::function<void()> fn)
{
    juce::MessageManager::callAsync (
        [alive = alive, fn = std::move (fn)]
        {
            if (*alive)
                fn();
        });
}

void FlowEngine::askWorker (std::function<std::function<void (bool sameState)>()> work)
{
    addTask (
        [this, askedIn = stateChanges, work = std::move (work)]
        {
            auto answer = work();
            // The engine exists while its worker runs a task; the answer runs only while it still does.
            onMessageThread (
                [this, askedIn, answer = std::move (answer)]
                {
                    if (answer)
                        answer (askedIn == stateChanges);
                });
        });
}

void FlowEngine::handleAsyncUpdate()
{
    for (;;)
    {
        std::unique_ptr<Event> event;
        {
            const std::scoped_lock lock (eventMutex);
            if (events.empty())
                return;
            event = std::move (events.front());
            events.pop();
        }

        if (currentState == nullptr)
            continue; // not started: nothing to hand the event to
        if (auto next = currentState->transition (*event))
        {
            currentState->leave();
            currentState = std::move (next);
            ++stateChanges;
            shownOn.reloadProductImages();
            currentState->enter();
        }
    }
}

void FlowEngine::run()
{
    // The exit request is checked before every task, so nothing queued starts once the engine goes.
    while (! threadShouldExit())
    {
        std::function<void()> task;
        {
            const std::scoped_lock lock (taskMutex);
            if (! tasks.empty())
            {
                task = std::move (tasks.front());
                tasks.pop();
            }
        }

        if (task)
            task();
        else
            wait (-1);
    }
}
