#pragma once

// Shared by the stand-in flashing programs: the scenario file a test or the demo writes, run counting,
// what sysfs shows, and paced output.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ToolEvents.h"

namespace sim
{

/** The scenario: "key=value" lines from the file named by KORVAN_SIM_SCENARIO; no file means defaults. */
class Scenario
{
public:
    static Scenario load();

    std::string get (const std::string& key, const std::string& fallback) const;
    int getInt (const std::string& key, int fallback) const;

    /** Counts this run under the counter's name in the state file next to the scenario; the 0-based number. */
    int countRun (const std::string& counter) const;

    /** Appends one line to the events file next to the scenario (see ToolEvents.h); nothing without a scenario. */
    void appendEvent (const std::string& line) const;

    /** The outcome for the current run: the item at the run number in a comma-separated list, the last item
        repeating. "fail-once" stands for the given failure, then "success". */
    std::string outcome (const std::string& key, const std::string& counter, const std::string& failure) const;

    const std::string& filePath() const { return path; }

private:
    std::string path;
    std::map<std::string, std::string> values;
};

/** With "record-times=1" in the scenario, this run notes when it started (at process start), each progress
    percentage it prints (notePercent) and when it ended, one "<tool> start|percent <n>|end <ns>" line each, in
    the times file beside the scenario (its path followed by ".times"); the times are CLOCK_MONOTONIC
    nanoseconds, which every process on the machine shares. The benchmarks read it. */
void startTimeline (const Scenario& scenario, const char* tool);
void notePercent (int percent);

/** Writes to standard output (or error) at once, unbuffered. */
void out (const std::string& text);
void err (const std::string& text);
void sleepMs (int ms);
/** Never returns on its own: a hung tool waits until it is killed (one hour at most). */
[[noreturn]] void hang();

std::optional<std::string> readTrimmed (const std::string& path);
bool exists (const std::string& path);
std::vector<std::string> listDir (const std::string& path);
std::optional<long long> fileSize (const std::string& path);

struct UsbId
{
    unsigned vid = 0;
    unsigned pid = 0;
};

/** The vendor and product id of the USB device above /sys/class/tty/<name>, if it is a USB serial port. */
std::optional<UsbId> ttyUsbId (const std::string& ttyName);

std::optional<unsigned> parseHex (const std::string& text);
std::string format (const char* fmt, ...) __attribute__ ((format (printf, 1, 2)));

} // namespace sim
