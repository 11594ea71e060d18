#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Seams.h"
#include "orn/serial/Serial.h"
#include "state/TaskSupport.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/Subprocess.h"

// Every wait and count the updater ships with, as the user meets them, written out as literals in one table: a
// changed constant fails here by name. Tests elsewhere shorten the waits through the same values (settings::seams(),
// changed by a testing_support::ScopedSeams that puts them back after); each test also runs in a process of its own.

namespace
{

TEST (ShippedConstants, WaitsAndCountsOfTheUpdater)
{
    struct Case
    {
        const char* what;
        long long shipped;
        long long expected;
    };
    const auto ms = [] (std::chrono::milliseconds d) { return static_cast<long long> (d.count()); };
    const Case cases[] = {
        {"run time limit of a program, ms", ms (settings::Seams{}.runTimeLimit), 120000},
        {"run time limit in use, ms", ms (settings::seams().runTimeLimit), 120000},
        {"runner's poll interval, ms", ms (subprocess::kPollInterval), 500},
        {"pause between runs of the checking variant, ms", ms (subprocess::kRetryPause), 500},
        {"runner's output buffer, bytes", static_cast<long long> (subprocess::kOutputBufferSize), 65536},
        {"DFU listings before giving up", dfu::kListingAttempts, 361},
        {"pause between DFU listings, ms", ms (settings::seams().dfuListingPause), 500},
        {"module port searches (and first-half MCU version queries)", flow::kPortAttempts, 15},
        {"pause between module port searches, ms", ms (settings::seams().espPortRetryPause), 1000},
        {"pause between first-half MCU version queries, ms", ms (settings::seams().mcuVersionRetryPause), 1000},
        {"after the MCU write: pause between version read-backs, ms", ms (settings::seams().verifyPause), 1000},
        {"after the MCU write: wait for the device to come back, ms", ms (settings::seams().verifyLimit), 30000},
        {"wait after the enter-DFU command, ms", ms (settings::seams().afterDfuCommand), 3000},
        {"pause between driver check passes, ms", ms (settings::seams().driverCheckPause), 1000},
        {"driver check: no device counts as off after, ms", ms (settings::seams().poweredOffAfter), 15000},
        {"driver check: overall limit, ms", ms (settings::seams().dfuDeviceLimit), 120000},
        {"command port read time-out, ms", static_cast<long long> (orn::serial::Config{}.readTimeoutMs), 2000},
        {"command port write time-out, ms", static_cast<long long> (orn::serial::Config{}.writeTimeoutMs), 1000},
        {"command port baud rate", static_cast<long long> (orn::serial::Config{}.baudRate), 115200},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.shipped, c.expected) << c.what;
}

} // namespace
