/*
 * Judges a supply reading without side effects, and pairs a flag with a sleep lock so that both
 * change under one mutex.
 */
#include "Power.h"

namespace power
{

bool tooLowToWrite (const std::optional<Supply>& supply) noexcept
{
    return supply && supply->onBattery && supply->batteryPresent && supply->percentage < kLowestBatteryPercent;
}

void WriteGuard::raise()
{
    const std::scoped_lock guard (mutex);
    if (raised)
        return;
    // Set before the lock is asked for, so a null answer still counts as raised.
    raised = true;
    lock = preventSleep();
}

void WriteGuard::lower()
{
    std::unique_ptr<SleepLock> released;
    {
        const std::scoped_lock guard (mutex);
        raised = false;
        released = std::move (lock);
    }
    // Released outside the mutex: giving the lock back may log.
}

bool WriteGuard::isRaised() const
{
    const std::scoped_lock guard (mutex);
    return raised;
}

} // namespace power
