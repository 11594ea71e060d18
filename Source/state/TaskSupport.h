#pragma once

#include <chrono>
#include <functional>

#include "MainComponent.h"

namespace flow
{

/** The waits of the flow's tasks. Tests shorten them; the updater uses them as they are. */
struct Timing
{
    std::chrono::milliseconds espPortRetryPause{1000};
    std::chrono::milliseconds afterDfuCommand{3000};
    std::chrono::milliseconds driverCheckPause{1000};
    std::chrono::milliseconds poweredOffAfter{15000};
    std::chrono::milliseconds dfuDeviceLimit{120000};
};

const Timing& timing();

/** Asks the USB layer for the Bluetooth-audio function and detects the model from it. */
void detectByBtAudio();

/** Asks the USB layer for a Lumet audio function and detects the model from it. */
void detectByLumetAudio();

/**
 * A progress callback for a flashing program's wrapper: each percentage goes to the message thread
 * and reaches the update page unchanged, unless the main component is gone by then.
 */
std::function<void (int)> progressTo (juce::Component::SafePointer<MainComponent> host);

namespace detail
{
extern Timing g_timing;
} // namespace detail

} // namespace flow
