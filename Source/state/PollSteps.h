#pragma once

#include <algorithm>
#include <chrono>

namespace flow
{

/**
 * The pauses of a wait for a device to come back: a fine step while it is expected back any moment, then each
 * pause half as long again as the last, up to a ceiling. A device that is back within the fine time is seen
 * within a fine step of its return instead of after a whole coarse pause, and one that takes long is not asked
 * every few milliseconds for the rest of the wait.
 */
class PollSteps
{
public:
    PollSteps (std::chrono::milliseconds fineStep, std::chrono::milliseconds fineTime,
               std::chrono::milliseconds longest)
        : step (std::max (std::chrono::milliseconds (1), std::min (fineStep, longest))), fineFor (fineTime),
          ceiling (std::max (step, longest))
    {
    }

    /** The pause before the next look. */
    std::chrono::milliseconds next()
    {
        const auto now = step;
        waited += now;
        if (waited >= fineFor)
            step = std::min (std::max (step + std::chrono::milliseconds (1), step * 3 / 2), ceiling);
        return now;
    }

private:
    std::chrono::milliseconds step;
    const std::chrono::milliseconds fineFor;
    const std::chrono::milliseconds ceiling;
    std::chrono::milliseconds waited{0};
};

} // namespace flow
