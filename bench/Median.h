#pragma once

// Medians of repeated wall times, for the benchmark programs.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench
{

/** The middle value (the upper of the two middle ones for an even count); values must not be empty. */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** The median wall time of runs calls of operation, in milliseconds; runs must be at least 1. */
inline double medianMs (int runs, const std::function<void()>& operation)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        operation();
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    return median (std::move (times));
}

} // namespace bench
