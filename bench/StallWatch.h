#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <juce_events/juce_events.h>

#include "bench/ProcessStats.h"

namespace bench
{

/** Posts a message to the message thread, waits until it has run, notes how long that took, and posts the next
    one a millisecond later: the longest delay is the longest time the message thread was busy elsewhere. */
class StallWatch
{
public:
    StallWatch() : state (std::make_shared<State>()), worker ([s = state] { watch (s); }) {}

    ~StallWatch()
    {
        {
            const std::scoped_lock lock (state->mutex);
            state->stop = true;
        }
        state->changed.notify_all();
        worker.join();
    }

    /** The longest delay since the last call, in milliseconds. */
    double takeLongestMs() { return static_cast<double> (state->longestNs.exchange (0)) / 1e6; }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        std::uint64_t answered = 0;
        std::atomic<std::int64_t> longestNs{0};
    };

    static void watch (const std::shared_ptr<State>& shared)
    {
        auto& s = *shared;
        for (std::uint64_t sent = 1;; ++sent)
        {
            const auto posted = monotonicNs();
            juce::MessageManager::callAsync (
                [weak = std::weak_ptr<State> (shared), posted, sent]
                {
                    const auto delay = monotonicNs() - posted;
                    if (auto locked = weak.lock())
                    {
                        auto longest = locked->longestNs.load();
                        while (delay > longest && ! locked->longestNs.compare_exchange_weak (longest, delay))
                        {
                        }
                        {
                            const std::scoped_lock lock (locked->mutex);
                            locked->answered = sent;
                        }
                        locked->changed.notify_all();
                    }
                });
            std::unique_lock lock (s.mutex);
            s.changed.wait (lock, [&] { return s.stop || s.answered >= sent; });
            if (s.stop)
                return;
            lock.unlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::shared_ptr<State> state;
    std::thread worker;
};

} // namespace bench
