/*
 * Measures the running process for the benchmarks: time, CPU use, memory, threads and open
 * descriptors. Each call asks the kernel afresh and keeps no state, so callers compare two
 * readings themselves. The thread count and most memory figures share one scan of
 * /proc/self/status, while the memory of the program's own file is summed from the process's
 * mappings.
 */
#include "bench/ProcessStats.h"

#include <cstdio>
#include <cstring>

#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace bench
{

namespace
{
/** The number after "Name:" in /proc/self/status, or -1. */
long statusField (const char* name)
{
    FILE* f = std::fopen ("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    long value = -1;
    char line[256];
    const auto length = std::strlen (name);
    // The colon test demands the whole field name, so a longer name with the same beginning does
    // not match. sscanf skips the blanks before the number and ignores a unit after it.
    while (std::fgets (line, sizeof (line), f) != nullptr)
        if (std::strncmp (line, name, length) == 0 && line[length] == ':')
        {
            std::sscanf (line + length + 1, "%ld", &value);
            break;
        }
    std::fclose (f);
    return value;
}
} // namespace

std::int64_t monotonicNs()
{
    timespec t{};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t> (t.tv_sec) * 1000000000 + t.tv_nsec;
}

int openFdCount()
{
    DIR* dir = ::opendir ("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const auto* entry = ::readdir (dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir (dir);
    // The listing holds a descriptor of its own for the folder while it counts, which is taken off
    // here.
    return count - 1;
}

int threadCount()
{
    return static_cast<int> (statusField ("Threads"));
}

long residentKb()
{
    return statusField ("VmRSS");
}

long peakResidentKb()
{
    return statusField ("VmHWM");
}

ResidentParts residentParts()
{
    ResidentParts parts;
    parts.anonKb = statusField ("RssAnon");
    parts.fileKb = statusField ("RssFile");
    parts.shmemKb = statusField ("RssShmem");

    char exe[4096];
    const auto length = ::readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    FILE* f = std::fopen ("/proc/self/smaps", "r");
    if (length <= 0 || f == nullptr)
    {
        if (f != nullptr)
            std::fclose (f);
        return parts;
    }
    const std::string self (exe, static_cast<std::size_t> (length));
    // Set to 0 only once both sources are available, so that the sum starts clean; the early
    // return above leaves the field at its initial value.
    parts.ownFileKb = 0;
    // Carries over from a mapping's first line to the Rss line that follows it, telling whether
    // that amount belongs to the executable.
    bool own = false;
    char line[4608];
    while (std::fgets (line, sizeof (line), f) != nullptr)
    {
        long kb = 0;
        if (std::sscanf (line, "Rss: %ld kB", &kb) == 1)
        {
            if (own)
                parts.ownFileKb += kb;
        }
        else
        {
            // A mapping's first line: "start-end perms offset major:minor inode [path]".
            int pathAt = 0;
            // Every conversion is suppressed, so sscanf returns 0 even on a match; pathAt moves
            // off 0 only when the whole pattern fitted. Other property lines fail early and are
            // skipped, leaving own as it was.
            if (std::sscanf (line, "%*x-%*x %*s %*x %*x:%*x %*u %n", &pathAt) != 0 || pathAt == 0)
                continue;
            std::string path (line + pathAt);
            while (! path.empty() && (path.back() == '\n' || path.back() == ' '))
                path.pop_back();
            own = path == self;
        }
    }
    std::fclose (f);
    return parts;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    { return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) / 1e6; };
    // User and system time are added over all threads, so the sum can grow faster than wall time.
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

} // namespace bench
