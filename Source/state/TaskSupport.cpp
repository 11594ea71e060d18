#include "state/TaskSupport.h"

#include <algorithm>
#include <thread>

#include "MainComponent.h"

namespace flow
{

namespace detail
{
Timing g_timing;
} // namespace detail

const Timing& timing()
{
    return detail::g_timing;
}

bool sleepFor (std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kSlice { 20 };
    const auto end = Clock::now() + duration;
    for (;;)
    {
        if (juce::Thread::currentThreadShouldExit())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return true;
        std::this_thread::sleep_for (std::min (left, kSlice));
    }
}

std::function<void (int)> progressTo (juce::Component::SafePointer<MainComponent> host)
{
    return [host] (int percent) {
        juce::MessageManager::callAsync ([host, percent] {
            if (auto* component = host.getComponent())
                component->setUpdateProgress (percent);
        });
    };
}

} // namespace flow
