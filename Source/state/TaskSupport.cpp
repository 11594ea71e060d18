#include "state/TaskSupport.h"

#include "MainComponent.h"
#include "ProductConfig.h"
#include "wrapper/UsbDriverWrapper.h"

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

void detectByBtAudio()
{
    if (const auto pid = usb::findBtAudioPid (product::kMakerVendorId))
        product::detectByBtAudioPid (*pid);
}

void detectByLumetAudio()
{
    if (const auto id = usb::findLumetAudioId())
        product::detectByLumetAudioId (*id);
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
