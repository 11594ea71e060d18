/*
 * Checks how the updater keeps the computer awake and judges its power supply, with mock services
 * on a private bus standing in for the real ones. A bus test starts its PrivateSystemBus, puts
 * that bus's address into the seams and only then calls into power, so that the call connects to
 * the mock. Locks are counted on the mock's side through inhibitors(), and captured log lines show
 * what is reported. The battery decision is tested first on supplies built by hand, then on values
 * read over the bus.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <juce_core/juce_core.h>

#include "Power.h"
#include "support/LogCapture.h"
#include "support/PrivateSystemBus.h"
#include "support/ScopedSeams.h"

namespace
{

using namespace std::chrono_literals;
using testing_support::PrivateSystemBus;

// The request the login manager must get, word for word.
const std::array<std::string, 4> kInhibitRequest{
    "shutdown:sleep:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key",
    "Korvan Firmware Updater", "Firmware update in progress", "block"};

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";

/** Waits until the login manager's mock holds count locks (it drops one when the lock's descriptor is closed);
    the limit only keeps a lock that is never released from hanging the test. */
::testing::AssertionResult holdsLocks (PrivateSystemBus& bus, std::size_t count)
{
    // A steady clock, so that setting the system time during the test neither cuts the wait short
    // nor stretches it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Declared outside the loop so that the failure message can name the last count seen.
    std::size_t held = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        held = bus.inhibitors().size();
        if (held == count)
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for (10ms);
    }
    return ::testing::AssertionFailure() << held << " locks held, not " << count;
}

std::size_t countContaining (const std::vector<std::string>& lines, const std::string& part)
{
    // count_if returns a signed number; the cast lets callers compare the result with unsigned
    // literals such as 1u.
    return static_cast<std::size_t> (std::count_if (
        lines.begin(), lines.end(), [&] (const std::string& l) { return l.find (part) != std::string::npos; }));
}

} // namespace

TEST (PowerSupply, TooLowToWriteOnlyOnALowBattery)
{
    struct Case
    {
        const char* name;
        std::optional<power::Supply> supply;
        bool tooLow;
    };
    // The limit is strict: 9.9 is too low, 10.0 is not. The last row's 0.0 would be under it, so
    // only the missing battery makes that answer false. An unknown supply does not stop a write.
    const Case cases[] = {
        {"unknown supply", std::nullopt, false},
        {"on battery at 9.9 %", power::Supply{true, true, 9.9}, true},
        {"on battery, empty", power::Supply{true, true, 0.0}, true},
        {"on battery at exactly 10 %", power::Supply{true, true, 10.0}, false},
        {"on battery at 80 %", power::Supply{true, true, 80.0}, false},
        {"charging at 3 %", power::Supply{false, true, 3.0}, false},
        {"on battery says the system, but no battery", power::Supply{true, false, 0.0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (power::tooLowToWrite (c.supply), c.tooLow) << c.name;
}

TEST (PowerOverBus, LoginManagerLockAskedAsSpecifiedAndGivenBack)
{
    // Declared before the seams, so it is destroyed after them: the address is put back while the
    // bus it names still exists.
    PrivateSystemBus bus;
    ASSERT_TRUE (bus.startTemplate ("logind", "org.freedesktop.login1"));
    testing_support::ScopedSeams seams;
    seams->systemBusAddress = bus.address();
    const testing_support::ScopedLogCapture log;

    auto lock = power::preventSleep();
    ASSERT_NE (lock, nullptr);
    // Read without polling: the lock must already be held when preventSleep returns. Only the
    // release needs holdsLocks, since the mock notices a closed descriptor some time later.
    const auto held = bus.inhibitors();
    // Stops the test here on any other count, because held[0] below would be out of bounds in an
    // empty list.
    ASSERT_EQ (held.size(), 1u);
    EXPECT_EQ (held[0], kInhibitRequest);
    EXPECT_EQ (log.messages (orn::log::Info),
               std::vector<std::string>{"Sleep and shutdown inhibited until the update ends"});

    // A program started while the lock is held (a flashing program) gets no copy of it: the lock ends when the
    // updater gives it back (or dies), not when that program ends.
    juce::ChildProcess child;
    // The child runs for 60 s, twice the 30 s limit in holdsLocks, so its own end cannot be what
    // makes the lock disappear.
    ASSERT_TRUE (child.start ("sleep 60", 0));
    lock.reset();
    EXPECT_TRUE (holdsLocks (bus, 0));
    // Shows that the lock went while the child was still alive. Had the child inherited the
    // descriptor, the lock would have stayed.
    EXPECT_TRUE (child.isRunning());
    child.kill();
    EXPECT_EQ (log.last (orn::log::Info), "Sleep and shutdown allowed again");
    EXPECT_TRUE (log.messages (orn::log::Warn).empty());
}

TEST (PowerOverBus, WithoutLoginManagerGoesOnWithAWarning)
{
    PrivateSystemBus bus; // a bus, but no login manager on it
    // With an empty address the first case would no longer be about a reachable bus that lacks a
    // login manager.
    ASSERT_FALSE (bus.address().empty());
    struct Case
    {
        const char* name;
        std::string address;
        const char* warning;
    };
    // The cases fail at different stages: in the first the bus answers but nobody owns the
    // service, in the second there is no socket to connect to. Each expected text stops where the
    // cause begins, so the wording of the cause is left open.
    const Case cases[] = {
        {"no login manager", bus.address(),
         "Cannot keep the computer from sleeping during the update (login manager: "},
        {"no system bus", "unix:path=/nonexistent/system_bus_socket",
         "Cannot keep the computer from sleeping during the update (no system bus: "},
    };
    for (const auto& c : cases)
    {
        testing_support::ScopedSeams seams;
        seams->systemBusAddress = c.address;
        const testing_support::ScopedLogCapture log;
        EXPECT_EQ (power::preventSleep(), nullptr) << c.name;
        const auto warnings = log.messages (orn::log::Warn);
        ASSERT_EQ (warnings.size(), 1u) << c.name;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test: 0
        // on a match, npos otherwise.
        EXPECT_EQ (warnings[0].rfind (c.warning, 0), 0u) << warnings[0];
    }
}

// Raising is idempotent and not counted: two raises take one lock, and a single lower gives it
// back.
TEST (PowerOverBus, WriteGuardHoldsOneLockFromRaiseToLower)
{
    PrivateSystemBus bus;
    ASSERT_TRUE (bus.startTemplate ("logind", "org.freedesktop.login1"));
    testing_support::ScopedSeams seams;
    seams->systemBusAddress = bus.address();

    power::WriteGuard guard;
    EXPECT_FALSE (guard.isRaised());
    guard.raise();
    guard.raise(); // a second write of the same run
    EXPECT_TRUE (guard.isRaised());
    EXPECT_EQ (bus.inhibitors().size(), 1u);
    guard.lower();
    EXPECT_FALSE (guard.isRaised());
    EXPECT_TRUE (holdsLocks (bus, 0));
    guard.raise(); // the next run
    EXPECT_EQ (bus.inhibitors().size(), 1u);
    {
        // Each guard owns a lock of its own, so the count is 2 inside this block. Afterwards it
        // must fall to 1, not 0: the outer guard keeps its lock.
        power::WriteGuard left; // a guard that goes while raised gives its lock back
        left.raise();
        EXPECT_EQ (bus.inhibitors().size(), 2u);
    }
    EXPECT_TRUE (holdsLocks (bus, 1));
}

TEST (PowerOverBus, WriteGuardWithoutLoginManagerWarnsOncePerRun)
{
    // No bus is started at all. The guard must count as raised although it got no lock, so its
    // state cannot be derived from holding one; otherwise the second raise would try again and
    // warn a second time.
    testing_support::ScopedSeams seams;
    seams->systemBusAddress = "unix:path=/nonexistent/system_bus_socket";
    const testing_support::ScopedLogCapture log;
    power::WriteGuard guard;
    guard.raise();
    guard.raise();
    EXPECT_TRUE (guard.isRaised()); // the writes go on
    EXPECT_EQ (countContaining (log.messages (orn::log::Warn), "Cannot keep the computer from sleeping"), 1u);
}

TEST (PowerOverBus, BatteryReadFromUPower)
{
    PrivateSystemBus bus;
    ASSERT_TRUE (bus.startTemplate ("upower", kUPower));
    testing_support::ScopedSeams seams;
    seams->systemBusAddress = bus.address();

    struct Case
    {
        const char* name;
        bool onBattery;
        bool present;
        guint32 type; // 2: battery
        double percentage;
        bool tooLow;
    };
    // The last row differs from the first only in its type, so the type alone must turn the answer
    // from true to false.
    const Case cases[] = {
        {"on battery at 5 %", true, true, 2, 5.0, true},
        {"on battery at 10 %", true, true, 2, 10.0, false},
        {"charging at 5 %", false, true, 2, 5.0, false},
        {"no battery", false, false, 0, 0.0, false},
        {"a UPS, not a battery, at 5 %", true, true, 3, 5.0, false},
    };
    for (const auto& c : cases)
    {
        // One bus serves all the rows, so each row sets all four properties. The asserts end the
        // test if a value cannot be set, since the row would otherwise be judged on what the
        // previous one left behind.
        ASSERT_TRUE (bus.setProperty (kUPower, "/org/freedesktop/UPower", kUPower, "OnBattery",
                                      g_variant_new_boolean (c.onBattery)));
        ASSERT_TRUE (
            bus.setProperty (kUPower, kDisplayDevice, kDevice, "IsPresent", g_variant_new_boolean (c.present)));
        ASSERT_TRUE (bus.setProperty (kUPower, kDisplayDevice, kDevice, "Type", g_variant_new_uint32 (c.type)));
        ASSERT_TRUE (
            bus.setProperty (kUPower, kDisplayDevice, kDevice, "Percentage", g_variant_new_double (c.percentage)));
        const auto supply = power::readSupply();
        // Checked before supply is dereferenced below. A machine without a battery still has a
        // known supply; only a failed read gives none.
        ASSERT_TRUE (supply.has_value()) << c.name;
        EXPECT_EQ (supply->onBattery, c.onBattery) << c.name;
        EXPECT_EQ (power::tooLowToWrite (supply), c.tooLow) << c.name;
    }
}

TEST (PowerOverBus, WithoutUPowerTheSupplyIsUnknown)
{
    PrivateSystemBus bus; // no UPower on it
    ASSERT_FALSE (bus.address().empty());
    testing_support::ScopedSeams seams;
    seams->systemBusAddress = bus.address();
    const testing_support::ScopedLogCapture log;
    // A failed read yields an empty optional, which tooLowToWrite answers with false, as the first
    // test shows; the log line is the only sign of it here.
    EXPECT_FALSE (power::readSupply().has_value());
    EXPECT_EQ (log.first (orn::log::Warn).rfind ("Power supply not known (UPower: ", 0), 0u)
        << log.first (orn::log::Warn);
}
