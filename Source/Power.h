#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace power
{

/** A held lock of the system against sleep and shutdown (and idling, the lid switch and the power keys); the
    system is free again when it is destroyed. */
class SleepLock
{
public:
    virtual ~SleepLock() = default;
};

/** Asks the system to keep from sleeping and shutting down until the returned lock is destroyed. Null, with a
    WARN line naming the reason, when the system cannot be asked (no login manager, no system bus): the update
    goes on without it. Blocking: for the worker thread. */
std::unique_ptr<SleepLock> preventSleep();

/** The computer's power supply, as the system reports it. */
struct Supply
{
    bool onBattery = false;
    /** Whether the computer has a battery at all. */
    bool batteryPresent = false;
    /** The battery's charge, 0 to 100. */
    double percentage = 0.0;
};

/** A write is not started on battery below this charge. */
inline constexpr double kLowestBatteryPercent = 10.0;

/** What the system reports of the power supply, or no value (with a WARN line) when it does not say. Blocking: for
    the worker thread. */
std::optional<Supply> readSupply();

/** Whether supply is a computer running on its battery with less than kLowestBatteryPercent left. An unknown
    supply, a computer on mains power or one without a battery has enough. */
bool tooLowToWrite (const std::optional<Supply>& supply) noexcept;

/**
 * The writes of one run: from the first write until the run ends (the finish or failure page, the window closed),
 * the system is kept from sleeping and shutting down. Any thread.
 */
class WriteGuard
{
public:
    /** Takes the lock unless the guard is up already; the guard is up afterwards even when the system gave no
        lock (a WARN line says so), so that a later write of the same run does not ask again. */
    void raise();

    /** Releases the lock; the next write is a first write again. */
    void lower();

    bool isRaised() const;

private:
    mutable std::mutex mutex;
    bool raised = false;
    std::unique_ptr<SleepLock> lock;
};

} // namespace power
