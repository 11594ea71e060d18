#pragma once

#include <functional>
#include <memory>

class Event;
class Pages;
class RunContext;

/** What a state works with: the pages it shows, the run it belongs to, and the engine that runs its tasks and hands
    it the events. */
class Engine
{
public:
    virtual ~Engine() = default;

    /** The pages the states show. Message thread. */
    virtual Pages& pages() = 0;
    /** The run: the device it updates, as far as it is known. */
    virtual RunContext& context() = 0;

    /** Posts an event for the current state. Any thread. */
    virtual void triggerWith (std::unique_ptr<Event> event) = 0;
    /** Runs a task on the engine's worker, in order. Any thread. */
    virtual void addTask (std::function<void()> task) = 0;
    /** Runs fn on the message thread, unless the engine is gone by then. Any thread. */
    virtual void onMessageThread (std::function<void()> fn) = 0;

    // The run's writes, any thread: from the first write until the run ends (the finish or failure page, the
    // engine gone), the computer is kept from sleeping and shutting down.
    /** Keeps the computer awake unless the run's writes are guarded already. Blocking: for the worker thread. */
    virtual void guardWrites() = 0;
    /** The run's writes are over: the computer may sleep again. */
    virtual void endWrites() = 0;
    virtual bool writesGuarded() const = 0;
};
