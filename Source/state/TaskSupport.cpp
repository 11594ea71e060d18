#include "state/TaskSupport.h"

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

std::function<void (int)> progressTo (juce::Component::SafePointer<MainComponent> host)
{
    return [host] (int percent)
    {
        juce::MessageManager::callAsync (
            [host, percent]
            {
                if (auto* component = host.getComponent())
                    component->setUpdateProgress (percent);
            });
    };
}

} // namespace flow
