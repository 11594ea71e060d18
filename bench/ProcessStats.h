#pragma once

// What a benchmark or the soak reads about its own process: the monotonic clock shared with the stand-in
// tools' times files, open descriptors, threads, resident memory and CPU time.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench
{

/** CLOCK_MONOTONIC in nanoseconds; every process on the machine reads the same clock. */
std::int64_t monotonicNs();

/** Open file descriptors of this process (entries of /proc/self/fd, without the one used to list them). */
int openFdCount();

/** Threads of this process (/proc/self/status). */
int threadCount();

/** Resident size now, and its peak so far, in KiB (/proc/self/status); -1 when unreadable. */
long residentKb();
long peakResidentKb();

/** Where the resident size lies now, in KiB; -1 when unreadable. */
struct ResidentParts
{
    long anonKb = -1;    // anonymous memory: the heap, decoded pictures, font copies
    long fileKb = -1;    // pages of files: the program's own file and the shared libraries
    long shmemKb = -1;   // shared memory: the window's image shared with the display
    long ownFileKb = -1; // of fileKb, the pages of the program's own file (code, embedded pictures and fonts)
};
ResidentParts residentParts();

/** User plus system CPU time of every thread of this process, in seconds. */
double cpuSeconds();

/** The median of the values (the upper one of the middle two); 0 for none. */
template <typename T> T median (std::vector<T> values)
{
    if (values.empty())
        return T{};
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench
