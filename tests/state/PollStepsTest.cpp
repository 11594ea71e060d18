/*
 * Checks the sequence of pauses between polls: even at first, then growing up to a ceiling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "state/PollSteps.h"

namespace
{

using std::chrono::milliseconds;

TEST (PollSteps, FineWhileExpectedThenGrowingUpToTheCeiling)
{
    struct Case
    {
        std::string what;
        int fine;
        int fineFor;
        int ceiling;
        std::vector<int> pauses;
    };
    // Six pauses of 50 use up the 300 fine milliseconds. After that each is one and a half times
    // the last, rounded down: 75, 112, 168, up to 850, where 1275 is cut to 1000. A pause of 1
    // would stay 1 that way, yet it must go to 2.
    const std::vector<Case> cases{
        {"the shipped read-back",
         50,
         300,
         1000,
         {50, 50, 50, 50, 50, 50, 75, 112, 168, 252, 378, 567, 850, 1000, 1000}},
        {"a ceiling below the fine step (tests' short pauses)", 50, 300, 20, {20, 20, 20}},
        {"no fine time: growing at once", 100, 0, 1000, {100, 150, 225, 337, 505, 757, 1000}},
        {"no zero pause, never a busy loop; it grows from the smallest", 0, 0, 4, {1, 2, 3, 4, 4}},
    };
    for (const auto& c : cases)
    {
        flow::PollSteps steps (milliseconds (c.fine), milliseconds (c.fineFor), milliseconds (c.ceiling));
        std::vector<int> pauses;
        for (std::size_t i = 0; i < c.pauses.size(); ++i)
            pauses.push_back (static_cast<int> (steps.next().count()));
        EXPECT_EQ (pauses, c.pauses) << c.what;
    }
}

} // namespace
