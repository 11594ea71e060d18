/*
 * Loads key=value settings from a scenario file named by an environment variable and lets them
 * decide how a command-line process behaves. State that must outlive a process sits beside that
 * file, under its path plus a suffix: run counters, event lines and timing records. Counter and
 * event updates take an flock, so several processes can share one scenario. With no scenario path,
 * none of these files is touched and lookups give their fallbacks. startTimeline has to run before
 * notePercent, which otherwise records nothing. The remaining helpers write output, wait, and
 * query files and sysfs.
 */
#include "Sim.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <time.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim
{

namespace
{
std::string trim (const std::string& s)
{
    const auto b = s.find_first_not_of (" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of (" \t\r\n");
    return s.substr (b, e - b + 1);
}

// Loops because write may accept only part of the text or be interrupted by a signal. Any other
// error drops the rest silently.
void writeAll (int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t> (n);
    }
}
} // namespace

Scenario Scenario::load()
{
    Scenario s;
    const char* env = std::getenv ("KORVAN_SIM_SCENARIO");
    if (env == nullptr || *env == '\0')
        return s;
    // The path is kept even if the file can't be opened, so counters and events still work with an
    // empty set of values.
    s.path = env;
    std::ifstream in (s.path);
    std::string line;
    while (std::getline (in, line))
    {
        line = trim (line);
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first '=' only: "a = b=c" gives key "a" and value "b=c". A repeated key
        // keeps its last value, and a line without '=' is ignored.
        const auto eq = line.find ('=');
        if (eq != std::string::npos)
            s.values[trim (line.substr (0, eq))] = trim (line.substr (eq + 1));
    }
    return s;
}

// A key present with an empty value counts as missing.
std::string Scenario::get (const std::string& key, const std::string& fallback) const
{
    const auto it = values.find (key);
    return it == values.end() || it->second.empty() ? fallback : it->second;
}

int Scenario::getInt (const std::string& key, int fallback) const
{
    const auto text = get (key, "");
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    // The whole text must be a number from 0 to 999999; "12x" and "-1" both give the fallback.
    return end != nullptr && *end == '\0' && value >= 0 && value < 1000000 ? static_cast<int> (value) : fallback;
}

// Returns how many runs this counter had before the current one, so the first call gives 0, and
// stores the increased count. The lock spans the read and the rewrite, so two processes can't get
// the same number.
int Scenario::countRun (const std::string& counter) const
{
    if (path.empty())
        return 0;
    const std::string statePath = path + ".runs";
    FILE* f = std::fopen (statePath.c_str(), "a+");
    if (f == nullptr)
        return 0;
    ::flock (fileno (f), LOCK_EX);
    std::rewind (f);
    std::map<std::string, int> counts;
    char buffer[256];
    while (std::fgets (buffer, sizeof (buffer), f) != nullptr)
    {
        const std::string line = trim (buffer);
        const auto eq = line.find ('=');
        if (eq != std::string::npos)
            counts[line.substr (0, eq)] = std::atoi (line.c_str() + eq + 1);
    }
    const int run = counts[counter]++;
    // Append mode writes at the end of the file, so it must be emptied first or the new counts
    // would follow the old ones.
    if (::ftruncate (fileno (f), 0) == 0)
    {
        std::rewind (f);
        for (const auto& [name, count] : counts)
            std::fprintf (f, "%s=%d\n", name.c_str(), count);
    }
    // Flushes before unlocking, so the next process to take the lock reads the complete counts.
    std::fflush (f);
    ::flock (fileno (f), LOCK_UN);
    std::fclose (f);
    return run;
}

void Scenario::appendEvent (const std::string& line) const
{
    if (path.empty())
        return;
    FILE* f = std::fopen ((path + tool_events::kToolEventsSuffix).c_str(), "a");
    if (f == nullptr)
        return;
    ::flock (fileno (f), LOCK_EX);
    std::fprintf (f, "%s\n", line.c_str());
    std::fflush (f);
    ::flock (fileno (f), LOCK_UN);
    std::fclose (f);
}

// Picks one item from a comma-separated list by run number, repeating the last one once the list
// runs out. With "busy,success", run 0 gives "busy" and runs 1, 2 and later give "success".
std::string Scenario::outcome (const std::string& key, const std::string& counter, const std::string& failure) const
{
    std::vector<std::string> items;
    auto text = get (key, "success");
    if (text == "fail-once")
        text = failure + ",success";
    std::stringstream list (text);
    std::string item;
    while (std::getline (list, item, ','))
        if (! trim (item).empty())
            items.push_back (trim (item));
    if (items.empty())
        return "success";
    // Reached only with a non-empty list, which keeps size() - 1 from wrapping around.
    const auto run = static_cast<std::size_t> (countRun (counter));
    return items[std::min (run, items.size() - 1)];
}

namespace
{
long long monotonicNs()
{
    timespec t{};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return static_cast<long long> (t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Set during static initialisation, so the "start" record predates the work done in main.
const long long g_processStart = monotonicNs();
// Null means recording is off, and noteTime then does nothing.
FILE* g_times = nullptr;
std::string g_tool;

void noteTime (const std::string& what, long long ns)
{
    if (g_times == nullptr)
        return;
    std::fprintf (g_times, "%s %s %lld\n", g_tool.c_str(), what.c_str(), ns);
    std::fflush (g_times);
}
} // namespace

void startTimeline (const Scenario& scenario, const char* tool)
{
    if (g_times != nullptr || scenario.filePath().empty() || scenario.getInt ("record-times", 0) != 1)
        return;
    g_times = std::fopen ((scenario.filePath() + ".times").c_str(), "a");
    g_tool = tool;
    noteTime ("start", g_processStart);
    // Registered after g_tool was constructed, so the handler runs before that string is
    // destroyed. It covers std::exit and a return from main, but not death by a signal.
    std::atexit ([] { noteTime ("end", monotonicNs()); });
}

void notePercent (int percent)
{
    noteTime ("percent " + std::to_string (percent), monotonicNs());
}

void out (const std::string& text)
{
    writeAll (1, text);
}

void err (const std::string& text)
{
    writeAll (2, text);
}

void sleepMs (int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// Blocks for about an hour (3600 sleeps of one second), then ends the process with status 3.
void hang()
{
    for (int i = 0; i < 3600; ++i)
        sleepMs (1000);
    std::exit (3);
}

// An unopenable file gives nullopt, while an empty one gives an empty string.
std::optional<std::string> readTrimmed (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return trim (text.str());
}

bool exists (const std::string& path)
{
    struct stat st;
    return ::stat (path.c_str(), &st) == 0;
}

// Names come in directory order, unsorted; a directory that can't be opened gives an empty list.
std::vector<std::string> listDir (const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir (path.c_str()))
    {
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back (name);
        }
        ::closedir (dir);
    }
    return names;
}

std::optional<long long> fileSize (const std::string& path)
{
    struct stat st;
    if (::stat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
        return std::nullopt;
    return static_cast<long long> (st.st_size);
}

// Accepts one to four hex digits without a prefix, so the result fits 16 bits. "1d6" goes 1, 29,
// 470.
std::optional<unsigned> parseHex (const std::string& text)
{
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
    {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned> (c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned> (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned> (c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<UsbId> ttyUsbId (const std::string& ttyName)
{
    // The ids sit on the USB device, a few levels above the tty's interface.
    std::string base = "/sys/class/tty/" + ttyName + "/device";
    if (! exists (base))
        return std::nullopt;
    // Each "/.." is resolved after the "device" link is followed, so it climbs the real device
    // tree. The first level holding both files decides the result, even if their text fails to
    // parse.
    for (int up = 0; up <= 5; ++up, base += "/..")
    {
        const auto vid = readTrimmed (base + "/idVendor");
        const auto pid = readTrimmed (base + "/idProduct");
        if (vid && pid)
        {
            const auto v = parseHex (*vid);
            const auto p = parseHex (*pid);
            if (v && p)
                return UsbId{*v, *p};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Output longer than 1023 characters is cut off.
std::string format (const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start (args, fmt);
    std::vsnprintf (buffer, sizeof (buffer), fmt, args);
    va_end (args);
    return buffer;
}

} // namespace sim
