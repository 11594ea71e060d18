// Measures the updater against a virtual Korvan 50 on the simulated bus, side by side with a bare JUCE window
// program built with the same flags. This process hosts the device; the updater runs as korvan_updater_probe,
// its shipped code with a measuring harness inside, in a process of its own (so that its descriptors, threads
// and memory are its own), with the shipped timings and the stand-in flashing programs at their default pace.
//
// Usage: korvan_flow_bench [--repeat N] [--idle-seconds S]   the figures, N processes each (default 5, 10 s)
//        korvan_flow_bench --runs-only [--repeat N] [--timeline FILE]
//                                         only the complete runs' figures (overhead, listings); with --timeline,
//                                         the last run's log lines with their times and listings go to FILE
//        korvan_flow_bench --soak N [--check] [--rss-bound-mb M]
//                                         N complete runs in one updater process: descriptors, threads and memory
//                                         per run, then a summary; with --check, exits 1 when a run does not
//                                         finish, or descriptors or threads grow after the first run, or the
//                                         resident size grows by more than M MiB (default 8) from run 2 to the last
// Both write what they print to the file given with --results as well.
// Restarts itself with the testbed's preloads. Needs a display (scripts run it under Xvfb).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/ProcessStats.h"
#include "orn/log/Log.h"
#include "virtual/device/ProductScenarios.h"
#include "virtual/device/ToolScenario.h"
#include "virtual/device/UsbTestbed.h"
#include "virtual/device/VirtualProduct.h"

namespace
{

namespace fs = std::filesystem;
using virtual_device::Mode;

/** A child's "name value..." lines: each name with its values, in order. */
using Report = std::multimap<std::string, std::vector<std::string>>;

// Owns the simulated machine for the whole benchmark: one device on one bus, shared by every
// launch made through run(). Members are destroyed in reverse order, so the product goes before
// the testbed and the tools it was built from; keep that order when adding members.
struct Host
{
    virtual_device::ToolScenario tools{"record-times=1\n"};
    virtual_device::UsbTestbed bed;
    // Held by pointer because the product can only be built in the constructor's body, once the
    // hubs it is plugged into exist.
    std::unique_ptr<virtual_device::VirtualProduct> product;
    std::string scratch;
    // Number of launches so far. run() raises it before use, so the first launch gets the folder
    // "1" under scratch and no two launches of one Host share a folder.
    int launches = 0;

    Host()
    {
        const auto root = bed.addRootHub (1);
        const auto desk = bed.addHub (root, 2);
        virtual_device::ProductOptions options;
        options.mcuVersion = "1.2.0";
        options.espVersion = "2.0.7";
        options.toolEventsFile = tools.eventsPath();
        product =
            std::make_unique<virtual_device::VirtualProduct> (bed, desk, 1, virtual_device::Model::korvan50, options);
        // mkdtemp replaces the six X characters in place, so the string itself becomes the name of
        // the new folder. When it fails, scratch is emptied, which the destructor takes as having
        // nothing to remove.
        scratch = (fs::temp_directory_path() / "korvan-bench-XXXXXX").string();
        if (::mkdtemp (scratch.data()) == nullptr)
            scratch.clear();
    }

    ~Host()
    {
        // Passing an error code keeps remove_all from throwing for a file it cannot delete, as an
        // exception leaving a destructor would end the process. This deletes the reports and
        // output logs of every launch, so what should outlast the benchmark has to be copied out
        // earlier, as figures() does with the timeline.
        std::error_code ec;
        if (! scratch.empty())
            fs::remove_all (scratch, ec);
    }

    /** The program's own output (standard output and error) of the last run. */
    std::string lastOutput;
    /** The report file of the last run (the probe writes its timeline beside it). */
    std::string lastReport;

    /** Runs a program with the testbed's environment and a home folder of its own; its report, or nothing when
        it failed or ran out of time. */
    std::optional<Report> run (const std::string& program, std::vector<std::string> args, int limitSeconds)
    {
        // The device outlives the launches and an earlier run may have left it in another mode, so
        // each launch first waits up to 20 seconds for normal mode. Without this, one run's
        // leftovers would count in the next run's times.
        if (! product->waitForMode (Mode::normal, std::chrono::seconds (20)))
        {
            std::fprintf (stderr, "korvan_flow_bench: the device did not come back in normal mode\n");
            return std::nullopt;
        }
        // A new folder for each launch, also used as its HOME, so that files a program leaves in
        // its home folder cannot speed up or slow down the next launch.
        const auto folder = fs::path (scratch) / std::to_string (++launches);
        fs::create_directories (folder);
        const auto out = (folder / "report").string();
        // Set before the launch, so it names the latest attempt even when that attempt fails.
        lastReport = out;

        std::vector<std::pair<std::string, std::string>> set = virtual_device::childEnvironment (bed, tools);
        set.emplace_back ("HOME", folder.string());
        // envp holds bare pointers into these strings, so entries must stay alive and unchanged
        // until posix_spawn has been called. The same holds for args and argv below.
        auto entries = virtual_device::environmentWith (set);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        // posix_spawn finds the end of the environment, and of the arguments below, by a closing
        // null pointer.
        envp.push_back (nullptr);

        // The caller's words follow these five, so a launch with {"runs", "1"} becomes: program
        // --out FILE --t0 TIME runs 1. The empty string at index 4 keeps the place for the start
        // time; adding a word before it means changing the index used below.
        args.insert (args.begin(), {program, "--out", out, "--t0", ""});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        // Both streams go to one file. The actions run in the order they were added: descriptor 1
        // must be opened on the log before it is duplicated onto 2, or errors would go to the
        // benchmark's own output.
        const auto log = (folder / "output").string();
        ::posix_spawn_file_actions_addopen (&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        pid_t pid = -1;
        // t0 is taken just before the spawn: the start-up figure runs from here to the first painted page.
        args[4] = std::to_string (bench::monotonicNs());
        // Giving args[4] a longer text can move its characters to new storage, which would leave
        // the pointer taken earlier dangling, so it is taken again.
        argv[4] = args[4].data();
        const int error = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy (&actions);
        // posix_spawn returns the error number itself and does not promise to set errno, hence
        // strerror on the returned value.
        if (error != 0)
        {
            std::fprintf (stderr, "korvan_flow_bench: cannot start %s: %s\n", program.c_str(), std::strerror (error));
            return std::nullopt;
        }
        int status = 0;
        // The cast comes before the multiplication because the product does not fit a 32-bit int:
        // 60 seconds are already 60,000,000,000 ns.
        const auto deadline = bench::monotonicNs() + static_cast<std::int64_t> (limitSeconds) * 1000000000;
        for (;;)
        {
            // With WNOHANG the call returns 0 while the child still runs, so the loop can watch
            // the deadline between polls. The 20 ms sleep delays only the moment the end is
            // noticed; the figures come from the child's own report and are not lengthened by it.
            const pid_t r = ::waitpid (pid, &status, WNOHANG);
            if (r == pid)
                break;
            // An interrupted call is simply tried again on the next turn; with any other error
            // there is no child left to wait for.
            if (r < 0 && errno != EINTR)
                return std::nullopt;
            // Checked after waitpid, so a child that has already ended counts as finished even if
            // the limit has just passed. After the kill, the blocking waitpid collects the child,
            // so no zombie stays behind for the rest of the benchmark.
            if (bench::monotonicNs() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                std::fprintf (stderr, "korvan_flow_bench: %s ran out of time; its output is in %s\n", program.c_str(),
                              log.c_str());
                return std::nullopt;
            }
            ::usleep (20000);
        }
        // A child ended by a signal fails here as well as one with a non-zero exit code. The
        // message prints the raw wait status, so on Linux an exit code of 1 shows as 256 and a
        // death by signal 9 as 9.
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            std::fprintf (stderr, "korvan_flow_bench: %s failed (status %d); its output:\n", program.c_str(), status);
            std::ifstream in (log);
            std::fprintf (stderr, "%s\n", std::string (std::istreambuf_iterator<char> (in), {}).c_str());
            return std::nullopt;
        }
        {
            // Reached only after a successful exit: when a launch fails, lastOutput still holds
            // the text of the last one that succeeded.
            std::ifstream output (log);
            lastOutput.assign (std::istreambuf_iterator<char> (output), {});
        }
        // A missing or empty report file gives an empty Report, not nullopt. A value returned from
        // here therefore says that the program exited with 0, not that a given line is present.
        Report report;
        std::ifstream in (out);
        std::string line;
        // Each line is split at white space: "run finished 1 wall_ms 31000" is stored under "run"
        // with the values finished, 1, wall_ms, 31000. Repeated names stay separate entries in the
        // order they were written, which soak() relies on to number its runs.
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string name, value;
            fields >> name;
            std::vector<std::string> values;
            while (fields >> value)
                values.push_back (value);
            report.emplace (name, std::move (values));
        }
        return report;
    }
};

// The first value of a report line, or -1 when the line is missing or has no values. Text that is
// not a number reads as 0, so -1 is the only sign of a missing figure.
double number (const Report& report, const std::string& name)
{
    const auto it = report.find (name);
    return it == report.end() || it->second.empty() ? -1.0 : std::atof (it->second.front().c_str());
}

/** The value after a name among a run line's "name value" pairs. */
double field (const std::vector<std::string>& values, const std::string& name)
{
    // Moves one word at a time, not two, because some lines begin with a lone figure. In
    // "startup_ms 140 before_initialise_ms 60" the values are 140, before_initialise_ms, 60, and
    // the name is found at index 1. Writing the bound as i + 1 < size keeps an empty list from
    // wrapping around and a final name without a value from reading past the end.
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        if (values[i] == name)
            return std::atof (values[i + 1].c_str());
    return -1.0;
}

// Writes each line to standard output and, when file is set, to that file too. It does not own the
// file: main opens and closes it.
struct Printer
{
    std::FILE* file = nullptr;

    // The attribute lets the compiler check the arguments against the format. The positions are 2
    // and 3 because a member function's hidden this pointer counts as the first.
    void line (const char* format, ...) __attribute__ ((format (printf, 2, 3)))
    {
        // vsnprintf cuts a longer line at 1023 characters instead of overrunning the buffer, so
        // the long explanatory lines must stay below that.
        char text[1024];
        va_list args;
        va_start (args, format);
        std::vsnprintf (text, sizeof (text), format, args);
        va_end (args);
        std::fputs (text, stdout);
        std::fputc ('\n', stdout);
        // Flushed line by line, so the lines already printed survive if a later launch hangs or
        // the benchmark is stopped.
        std::fflush (stdout);
        if (file != nullptr)
        {
            std::fputs (text, file);
            std::fputc ('\n', file);
            std::fflush (file);
        }
    }
};

const char* verdict (bool met)
{
    return met ? "met" : "MISSED";
}

std::string binDir()
{
    // Resolves the link to the running executable, so the bare window program is looked for beside
    // this one whatever the current folder is.
    return fs::canonical ("/proc/self/exe").parent_path().string();
}

// Launches the programs, gathers one list of samples per figure, then prints the medians against
// their goals. The return value tells whether the complete runs could be measured, not whether the
// goals were met: a MISSED line still gives 0.
int figures (Host& host, int repeat, int idleSeconds, bool runsOnly, const std::string& timelinePath, Printer& p)
{
    const auto probe = std::string (KORVAN_PROBE_PATH);
    const auto bare = binDir() + "/korvan_bare_window";

    std::vector<double> probeBeforeInit, bareBeforeInit, probeInit, probeStart, bareStart, overhead, wall, floorMs,
        stalls, connectPage, latencies, probePeak, barePeak, bareIdle, idle, still, finishIdle, failureIdle,
        usbListings, serialListings, usbBeforeWrite, serialBeforeWrite;
    // Where the resident size lies at the end (after the run, or the bare window's three seconds), by kind.
    std::map<std::string, std::vector<double>> probeParts, bareParts;
    // Adds one sample per kind of memory from the named report line. Kinds the line does not carry
    // come back from field() as -1 and are left out, so they cannot pull a median down.
    const auto noteParts = [] (const Report& r, const char* line, std::map<std::string, std::vector<double>>& parts)
    {
        if (const auto it = r.find (line); it != r.end())
            for (const auto* kind : {"now", "anon", "file", "shmem", "own_file", "pictures", "fonts"})
                if (const auto value = field (it->second, kind); value >= 0)
                    parts[kind].push_back (value);
    };
    // Percentages that were printed but not shown, summed over all processes. They have no latency
    // to measure, so they count separately: a single one turns the worst-latency verdict to MISSED
    // even when every measured latency is within 1000 ms.
    int notShown = 0;
    // Only the complete run is indispensable and ends the function when it fails. A start-up or
    // hold launch that fails just leaves its sample out, so those medians can rest on fewer than
    // repeat values.
    for (int i = 0; i < repeat; ++i)
    {
        // Alternating, so that a busy moment of the machine falls on both.
        if (auto r = runsOnly ? std::nullopt : host.run (bare, {"startup"}, 60))
        {
            bareStart.push_back (number (*r, "startup_ms"));
            bareBeforeInit.push_back (field (r->find ("startup_ms")->second, "before_initialise_ms"));
        }
        if (auto r = runsOnly ? std::nullopt : host.run (probe, {"startup"}, 60))
        {
            probeStart.push_back (number (*r, "startup_ms"));
            const auto& values = r->find ("startup_ms")->second;
            probeBeforeInit.push_back (field (values, "before_initialise_ms"));
            probeInit.push_back (field (values, "initialise_ms"));
        }
        if (auto r = runsOnly ? std::nullopt : host.run (bare, {"hold", "3"}, 60))
        {
            barePeak.push_back (number (*r, "peak_rss_kb"));
            noteParts (*r, "resident_parts_kb", bareParts);
            // The bare window's current resident size is taken from its peak_rss_kb line, while
            // the updater's comes from its last_page_kb line; both end up under "now" so that the
            // memory summary can treat them alike.
            if (const auto it = r->find ("peak_rss_kb"); it != r->end())
                bareParts["now"].push_back (field (it->second, "now"));
            bareIdle.push_back (number (*r, "idle_cpu_percent"));
        }
        auto r = host.run (probe, {"runs", "1"}, 300);
        if (! r)
            return 1;
        probePeak.push_back (number (*r, "peak_rss_kb"));
        noteParts (*r, "last_page_kb", probeParts);
        const auto run = r->find ("run");
        // A launch can exit with 0 without having completed its run, so the report is checked too.
        // An unfinished run would have no meaningful wall time, and the function stops with the
        // page it ended on and the updater's output.
        if (run == r->end() || field (run->second, "finished") != 1)
        {
            const auto ended = r->find ("ended_on");
            std::string page;
            if (ended != r->end())
                for (const auto& word : ended->second)
                    page += word + " ";
            std::fprintf (stderr, "korvan_flow_bench: the run did not finish (%s); the updater's output:\n%s\n",
                          page.empty() ? "no run recorded" : page.c_str(), host.lastOutput.c_str());
            return 1;
        }
        wall.push_back (field (run->second, "wall_ms"));
        floorMs.push_back (field (run->second, "floor_ms"));
        // Divided within the same process, so each overhead compares a run with its own floor:
        // 33,000 ms over a floor of 30,000 ms gives 1.10, which still meets the goal.
        overhead.push_back (wall.back() / floorMs.back());
        stalls.push_back (field (run->second, "stall_ms"));
        notShown += static_cast<int> (field (run->second, "not_shown"));
        usbListings.push_back (field (run->second, "usb_listings"));
        serialListings.push_back (field (run->second, "serial_listings"));
        usbBeforeWrite.push_back (field (run->second, "usb_listings_before_write"));
        serialBeforeWrite.push_back (field (run->second, "serial_listings_before_write"));
        // Every process overwrites the copy, so the last one's timeline remains. It has to be
        // copied here, since the Host removes its folders at the end.
        if (! timelinePath.empty())
            fs::copy_file (host.lastReport + ".timeline", timelinePath, fs::copy_options::overwrite_existing);
        // The latencies of all processes go into one list, so their median is taken over single
        // percentages and not over per-process medians.
        const auto lat = r->find ("latencies_ms");
        for (const auto& v : lat->second)
            latencies.push_back (std::atof (v.c_str()));
        // Progress for whoever is watching. It goes straight to standard output and so does not
        // appear in the results file.
        std::printf ("  (process %d of %d: run %.0f ms, floor %.0f ms, longest stall %.1f ms, listings: USB %.0f, "
                     "serial ports %.0f)\n",
                     i + 1, repeat, wall.back(), floorMs.back(), stalls.back(), usbListings.back(),
                     serialListings.back());
        std::fflush (stdout);
    }
    // The idle figures take three launches whatever repeat is, since each lasts idleSeconds by
    // itself. The time limit grows with it, leaving 60 seconds for everything else.
    for (int i = 0; i < (runsOnly ? 0 : 3); ++i)
        if (auto r = host.run (probe, {"idle", std::to_string (idleSeconds)}, idleSeconds + 60))
            idle.push_back (number (*r, "idle_cpu_percent"));
    for (int i = 0; i < (runsOnly ? 0 : 3); ++i)
        if (auto r = host.run (probe, {"still", std::to_string (idleSeconds)}, idleSeconds + 60))
            still.push_back (number (*r, "idle_cpu_percent"));
    for (int i = 0; i < (runsOnly ? 0 : 3); ++i)
    {
        if (auto r = host.run (probe, {"finish", std::to_string (idleSeconds)}, idleSeconds + 60))
            finishIdle.push_back (number (*r, "idle_cpu_percent"));
        if (auto r = host.run (probe, {"failure", std::to_string (idleSeconds)}, idleSeconds + 60))
            failureIdle.push_back (number (*r, "idle_cpu_percent"));
    }
    // The connect page of a second run in one process: its USB queries and pictures on the message thread.
    if (auto r = runsOnly ? std::nullopt : host.run (probe, {"runs", "2"}, 300))
    {
        // Runs that report no connect page time, or zero, are skipped: field() gives -1 for a
        // missing name.
        for (auto it = r->lower_bound ("run"); it != r->upper_bound ("run"); ++it)
            if (field (it->second, "connect_page_ms") > 0)
                connectPage.push_back (field (it->second, "connect_page_ms"));
    }

    const auto med = [] (const std::vector<double>& v) { return bench::median (v); };
    // Gives 0 for an empty list, so when no connect page time was collected the longest stall
    // below is simply that of the complete runs.
    const auto worst = [] (const std::vector<double>& v)
    { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    p.line ("Korvan 50 on the virtual device; medians over %d processes each (idle: 3), shipped timings.", repeat);
    p.line ("complete run: %.0f ms, floor %.0f ms (3 s DFU pause, retry pauses taken, stand-in tools' own time)",
            med (wall), med (floorMs));
    p.line ("overhead of a complete run     %8.3f x       (goal <= 1.10)          %s", med (overhead),
            verdict (med (overhead) <= 1.10));
    p.line ("USB listings per Korvan run    %8.0f         (goal <= 8)             %s   [%.0f before the first write]",
            med (usbListings), verdict (med (usbListings) <= 8), med (usbBeforeWrite));
    p.line (
        "serial-port listings per Korvan run %3.0f         (goal <= 6)             %s   [%.0f before the first write]",
        med (serialListings), verdict (med (serialListings) <= 6), med (serialBeforeWrite));
    // The lists behind the start-up and idle figures were not filled in this mode, so the summary
    // ends here.
    if (runsOnly)
        return 0;
    p.line ("progress latency, median       %8.1f ms      (goal < 600 ms)         %s   [%zu percentages]",
            med (latencies), verdict (med (latencies) < 600), latencies.size());
    p.line ("progress latency, worst        %8.1f ms      (goal <= 1000 ms)       %s   [%d printed, never shown]",
            worst (latencies), verdict (worst (latencies) <= 1000 && notShown == 0), notShown);
    const double stall = std::max (worst (stalls), worst (connectPage));
    p.line ("message thread stall, longest  %8.1f ms      (goal < 50 ms)          %s   [run median %.1f, worst %.1f; "
            "new connect page %.1f]",
            stall, verdict (stall < 50), med (stalls), worst (stalls), worst (connectPage));
    // This and the other "why" lines are fixed text shown only when their goal is missed. Apart
    // from the memory line's last number they are not measured, so a change to the pages, pictures
    // or fonts has to be carried into them by hand.
    if (stall >= 50)
        p.line ("  why: a new main component decodes its product pictures on the message thread, as the design builds "
                "it (a page's picture is decoded when the page is first shown; see start-up)");
    // A ratio of two medians, not a median of ratios: 180 ms against 120 ms gives 1.5, which still
    // meets the goal.
    const double startRatio = med (probeStart) / med (bareStart);
    p.line ("start-up to first painted page %8.2f x       (goal <= 1.5 x)         %s   [%.1f ms vs bare %.1f ms]",
            startRatio, verdict (startRatio <= 1.5), med (probeStart), med (bareStart));
    // The time to the first paint is what remains after the other two steps: with medians of 180
    // ms in all, 60 ms to initialise and 90 ms in it, 30 ms are left. As medians are subtracted,
    // the parts need not match any single launch.
    p.line ("  start-up, where it goes: to initialise %.1f ms (bare %.1f), initialise %.1f ms (log, window, main "
            "component, pictures, connect page), then %.1f ms to the first paint (bare %.1f)",
            med (probeBeforeInit), med (bareBeforeInit), med (probeInit),
            med (probeStart) - med (probeBeforeInit) - med (probeInit), med (bareStart) - med (bareBeforeInit));
    if (startRatio > 1.5)
        p.line ("  why: the first page's picture, the composite of the four models' connect pictures (four 590x590 PNG "
                "decodes, about 20 ms), is made on the worker while the window is built, and the first paint waits "
                "for what is left of it; the rest is the main component, its embedded fonts and the window, which "
                "the bare window has not");
    const double memRatio = med (probePeak) / med (barePeak);
    p.line ("peak resident size             %8.2f x       (goal <= 1.5 x)         %s   [%.1f MiB vs bare %.1f MiB]",
            memRatio, verdict (memRatio <= 1.5), med (probePeak) / 1024, med (barePeak) / 1024);
    // Turns a median in KiB into MiB. The map is taken by non-const reference because operator[]
    // adds an empty list for a kind that was not reported.
    const auto mib = [&med] (std::map<std::string, std::vector<double>>& parts, const char* kind)
    { return med (parts[kind]) / 1024; };
    // "file" covers all file-backed pages, the program's own included, so the shared libraries'
    // share is "file" less "own_file".
    p.line ("  memory, where it lies on the finish page (resident %.1f MiB; bare %.1f): anonymous %.1f MiB (bare "
            "%.1f), of it the decoded pictures held %.1f and the framework's copies of the embedded fonts %.1f; the "
            "program's own file %.1f (bare %.1f); shared libraries %.1f (bare %.1f); shared memory %.1f (bare %.1f)",
            mib (probeParts, "now"), mib (bareParts, "now"), mib (probeParts, "anon"), mib (bareParts, "anon"),
            mib (probeParts, "pictures"), mib (probeParts, "fonts"), mib (probeParts, "own_file"),
            mib (bareParts, "own_file"), mib (probeParts, "file") - mib (probeParts, "own_file"),
            mib (bareParts, "file") - mib (bareParts, "own_file"), mib (probeParts, "shmem"), mib (bareParts, "shmem"));
    // The budget in the last sentence is half the bare window's peak, because a limit of 1.5 times
    // leaves 0.5 times on top of it: with a bare peak of 60 MiB that is 30 MiB.
    if (memRatio > 1.5)
        p.line ("  why: the model's pictures a complete run shows stay decoded once shown, each decoded once (590x590 "
                "connect, 750x590 repair, 375x295 and 295x177 at 4 bytes a pixel), the framework copies each "
                "embedded font when it makes its typeface, and the updater's code and FreeType are resident beside "
                "them; 1.5 x the bare window leaves %.1f MiB for all of it",
                med (barePeak) * 0.5 / 1024);
    p.line ("idle cost, check page spinner  %8.2f %%       (goal < 3 %% of a core)  %s   [over %d s; the connect page, "
            "where nothing moves: %.2f %%; bare window: %.2f %%]",
            med (idle), verdict (med (idle) < 3), idleSeconds, med (still), med (bareIdle));
    if (med (idle) >= 3)
        p.line ("  why: the spinner turns one step every 20 ms as designed (50 repaints a second); JUCE's own window "
                "already idles at the bare window's figure");
    // The pairs hold pointers so that the sample lists are not copied into the initializer list.
    for (const auto& [name, figures] :
         {std::pair{"idle cost, finish page", &finishIdle}, std::pair{"idle cost, failure page", &failureIdle}})
    {
        // A difference in percentage points, not a ratio: 0.6 % against the bare window's 0.4 % is
        // 0.2 above and meets the goal. A page cheaper than the bare window gives a negative
        // figure, which meets it as well.
        const double above = med (*figures) - med (bareIdle);
        p.line ("%-31s%8.2f %%       (goal <= bare + 0.3)    %s   [%+.2f points against the bare window's %.2f %%; "
                "shown after an update page]",
                name, med (*figures), verdict (above <= 0.3), above, med (bareIdle));
    }
    return 0;
}

// Does all runs in a single updater process, so that whatever a run leaves behind adds up and
// shows in the later lines. Returns 0 or 1 for main to exit with.
int soak (Host& host, int runs, bool check, double rssBoundMb, Printer& p)
{
    // One launch covers all runs, so its limit grows with them: 60 seconds a run and 120 on top,
    // or 1320 seconds for 20 runs.
    const auto r = host.run (KORVAN_PROBE_PATH, {"runs", std::to_string (runs)}, 120 + runs * 60);
    if (! r)
        return 1;
    p.line ("run  finished   wall ms   fds  threads   RSS KiB");
    std::vector<std::vector<std::string>> lines;
    for (auto it = r->lower_bound ("run"); it != r->upper_bound ("run"); ++it)
        lines.push_back (it->second);
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.line ("%3zu  %8s  %8.0f  %4.0f  %7.0f  %8.0f", i + 1, field (lines[i], "finished") == 1 ? "yes" : "NO",
                field (lines[i], "wall_ms"), field (lines[i], "fds"), field (lines[i], "threads"),
                field (lines[i], "rss_kb"));
    // Fewer lines than requested count as a failure too, since a run that was never recorded
    // cannot show up as unfinished.
    bool ok = static_cast<int> (lines.size()) == runs;
    for (const auto& l : lines)
        ok = ok && field (l, "finished") == 1;
    // Growth is measured from run 2 to the last run, which takes three lines. With fewer, a soak
    // under --check returns 1 even if its runs finished, because the question it was asked has no
    // answer; without --check finished runs are enough for 0.
    if (lines.size() < 3)
    {
        p.line ("soak: %zu runs; at least 3 are needed to judge growth after warm-up", lines.size());
        return ok && ! check ? 0 : 1;
    }
    // The first run warms up (caches, fonts, the log); from the second on nothing may grow.
    const auto& warm = lines[1];
    const auto& last = lines.back();
    const double fdGrowth = field (last, "fds") - field (warm, "fds");
    const double threadGrowth = field (last, "threads") - field (warm, "threads");
    const double rssGrowthKb = field (last, "rss_kb") - field (warm, "rss_kb");
    // From run 2 to the last there are two steps fewer than lines: with 10 runs, a growth of 1600
    // KiB is spread over 8 steps, 200 KiB each. The early return above keeps the divisor at 1 or
    // more.
    const double perRunKb = rssGrowthKb / static_cast<double> (lines.size() - 2);
    // Resident size moves a little with the allocator's caches; growth that keeps going is what matters.
    const double kRssBoundKb = rssBoundMb * 1024;
    // Descriptors and threads have no tolerance: one more than after run 2 counts as growth. The
    // resident size must exceed its bound, so with the default of 8 MiB exactly 8192 KiB still
    // passes.
    const bool grows = fdGrowth > 0 || threadGrowth > 0 || rssGrowthKb > kRssBoundKb;
    p.line ("soak summary: %zu runs, all finished: %s; from run 2 to run %zu: fds %+.0f, threads %+.0f, RSS %+.0f KiB "
            "(%+.1f KiB a run; bound %.0f KiB); peak RSS %.1f MiB: %s",
            lines.size(), ok ? "yes" : "NO", lines.size(), fdGrowth, threadGrowth, rssGrowthKb, perRunKb, kRssBoundKb,
            number (*r, "peak_rss_kb") / 1024, grows ? "GROWS" : "no growth");
    // The allocator settles over the first runs; what still grows in the second half keeps growing.
    const auto& middle = lines[lines.size() / 2];
    // The index size / 2 is run size / 2 + 1: with 10 lines this compares run 6 with run 10, with
    // 3 lines run 2 with run 3. The line is for the reader only and does not affect the result.
    p.line ("soak, second half (run %zu to run %zu): fds %+.0f, threads %+.0f, RSS %+.0f KiB", lines.size() / 2 + 1,
            lines.size(), field (last, "fds") - field (middle, "fds"),
            field (last, "threads") - field (middle, "threads"), field (last, "rss_kb") - field (middle, "rss_kb"));
    // An unfinished or missing run gives 1 with or without --check; growth does so only with it.
    return ok && ! (check && grows) ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    // Comes before everything else, because the bus can only be simulated in a process that has
    // the preloads. What restartWithPreloads returns, if it returns, becomes the exit status.
    if (! virtual_device::UsbTestbed::isActive())
        return virtual_device::UsbTestbed::restartWithPreloads (argv, "korvan_flow_bench");
    orn::log::Sinks::defaultSinks = orn::log::Sinks();

    int repeat = 5;
    int idleSeconds = 10;
    // Stays 0 unless --soak is given, and that is how the mode is chosen below. A given value is
    // raised to at least 1, so "--soak 0" still means a soak, of one run.
    int soakRuns = 0;
    double rssBoundMb = 8;
    bool check = false;
    bool runsOnly = false;
    std::string results, timeline;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--check")
            check = true;
        else if (a == "--runs-only")
            runsOnly = true;
        else if (i + 1 < argc && (a == "--repeat" || a == "--idle-seconds" || a == "--soak" || a == "--results" ||
                                  a == "--rss-bound-mb" || a == "--timeline"))
        {
            // Takes the next word as the value and steps over it. The condition above requires
            // that word to exist, so an option left without its value at the end of the line falls
            // through to the usage text.
            const std::string value = argv[++i];
            if (a == "--results")
                results = value;
            else if (a == "--timeline")
                timeline = value;
            else if (a == "--rss-bound-mb")
                rssBoundMb = std::max (1.0, std::atof (value.c_str()));
            else
                (a == "--repeat" ? repeat
                 : a == "--soak" ? soakRuns
                                 : idleSeconds) = std::max (1, std::atoi (value.c_str()));
        }
        else
        {
            std::fprintf (stderr,
                          "usage: korvan_flow_bench [--repeat N] [--idle-seconds S] [--results FILE]\n"
                          "       korvan_flow_bench --runs-only [--repeat N] [--timeline FILE] [--results FILE]\n"
                          "       korvan_flow_bench --soak N [--check [--rss-bound-mb M]] [--results FILE]\n");
            return 2;
        }
    }

    Printer printer;
    // Opened for appending, so several invocations can collect their results in one file. If it
    // cannot be opened, file stays null and the lines go to standard output only.
    if (! results.empty())
        printer.file = std::fopen (results.c_str(), "a");
    // Built after the arguments are parsed, so a mistyped option ends with the usage text before
    // any device is set up.
    Host host;
    // A soak takes precedence over --runs-only, and the options that belong to the mode not chosen
    // are accepted without effect.
    const int rc = soakRuns > 0 ? soak (host, soakRuns, check, rssBoundMb, printer)
                                : figures (host, repeat, idleSeconds, runsOnly, timeline, printer);
    if (printer.file != nullptr)
        std::fclose (printer.file);
    return rc;
}
