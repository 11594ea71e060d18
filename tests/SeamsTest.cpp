#include <chrono>

#include <gtest/gtest.h>

#include "Seams.h"
#include "support/ScopedSeams.h"

namespace
{

using namespace std::chrono_literals;
using testing_support::ScopedSeams;

// A test's changes end with its scope: a field left changed would shorten (or lengthen) the waits of whatever runs
// after it in the process. An inner override gives back the outer one's values, not the shipped ones, so that a
// test may change a field of its fixture's override for a while.
TEST (ScopedSeams, PutsBackEveryFieldWhenItsScopeEnds)
{
    const settings::Seams shipped;
    const settings::Seams everyFieldChanged{
        .espPortRetryPause = 1ms,
        .afterDfuCommand = 2ms,
        .driverCheckPause = 3ms,
        .poweredOffAfter = 4ms,
        .dfuDeviceLimit = 5ms,
        .mcuVersionRetryPause = 6ms,
        .verifyPause = 7ms,
        .verifyLimit = 8ms,
        .dfuListingPause = 9ms,
        .runTimeLimit = 10ms,
        .imagesFolder = juce::File ("/tmp/korvan-seams-inner"),
        .programsFolder = juce::File ("/tmp/korvan-seams-programs"),
        .systemBusAddress = "unix:path=/tmp/korvan-seams-bus",
    };
    const juce::File outerFolder ("/tmp/korvan-seams-outer");
    ASSERT_EQ (settings::seams(), shipped);
    {
        const ScopedSeams outer;
        outer->runTimeLimit = 300ms;
        outer->imagesFolder = outerFolder;
        {
            const ScopedSeams inner;
            *inner = everyFieldChanged;
            EXPECT_EQ (settings::seams(), everyFieldChanged) << "the updater reads what the test set";
        }
        EXPECT_EQ (settings::seams().runTimeLimit, 300ms);
        EXPECT_EQ (settings::seams().imagesFolder.getFullPathName().toStdString(), "/tmp/korvan-seams-outer");
        EXPECT_EQ (settings::seams().verifyLimit, 30000ms);
        EXPECT_EQ (settings::seams().dfuListingPause, 500ms);
        EXPECT_EQ (settings::seams().espPortRetryPause, 1000ms);
    }
    EXPECT_EQ (settings::seams(), shipped);
    EXPECT_EQ (settings::seams().runTimeLimit, 120000ms);
    EXPECT_EQ (settings::seams().imagesFolder.getFullPathName().toStdString(), "");
}

} // namespace
