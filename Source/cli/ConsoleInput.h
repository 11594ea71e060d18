#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace cli
{

/**
 * What a person at the terminal does to a run without a window: Ctrl-C (SIGINT), a hang-up (SIGHUP, the SSH session
 * gone) or SIGTERM, and Enter where the run waits for it. A thread of its own watches a pipe that the signal handler
 * writes to, and stdin while a line is awaited; each is handed to the message thread through the message manager.
 * The first signal of each kind is taken; a second one of the same kind ends the process at once (the handler is
 * reset as it runs), for a person who does not want to wait for the run to wind down. One at a time.
 */
class ConsoleInput
{
public:
    /** onSignal gets the signal's number, onLine is called when a line (or the end of stdin) arrives while one is
        awaited; both on the message thread, never after this object is gone. Message thread. */
    ConsoleInput (std::function<void (int signal)> onSignal, std::function<void (bool endOfInput)> onLine);
    /** Puts the signals' handlers back and ends the thread. Message thread. */
    ~ConsoleInput();

    /** From now on, the next line on stdin is handed to onLine (once). Any thread. */
    void awaitLine();

    /** Whether a signal has arrived, at once (the message thread hears of it a moment later). Any thread. */
    static bool signalled();

    ConsoleInput (const ConsoleInput&) = delete;
    ConsoleInput& operator= (const ConsoleInput&) = delete;

private:
    void watch();
    /** Calls fn on the message thread, unless this object is gone by then. */
    void post (std::function<void()> fn);

    std::function<void (int)> signalHandler;
    std::function<void (bool)> lineHandler;
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> lineAwaited{false};
    std::atomic<bool> stopping{false};
    // Held while this object exists; what is posted to the message thread runs only while it does.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);
    const std::weak_ptr<bool> aliveWeak = aliveToken; // read by the watcher thread, never changed
    std::thread watcher;
};

} // namespace cli
