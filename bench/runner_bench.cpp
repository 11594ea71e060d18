// Wall time of the subprocess runner, median over repeated runs:
//  - a child that exits at once, through the runner and through a loop that sleeps a whole 500 ms poll
//    before its first read (juce::ChildProcess, as a blocking-read loop has to be written);
//  - a tool that prints 1 MB, through the runner (with and without an output callback), run alone with its
//    output thrown away, and run into a pipe that a plain read loop drains (what reading the output costs).
// Usage: korvan_runner_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "bench/Median.h"
#include "wrapper/Subprocess.h"

extern char** environ;

namespace
{

using bench::medianMs;

using Clock = std::chrono::steady_clock;

/** A program's arguments as posix_spawn takes them. */
class Argv
{
public:
    explicit Argv (const juce::StringArray& args)
    {
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
    }

    char* const* data() const noexcept { return pointers.data(); }
    const char* program() const noexcept { return pointers.front(); }

private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

void runAlone (const juce::StringArray& args)
{
    Argv argv (args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp (&pid, argv.program(), &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
    }
    posix_spawn_file_actions_destroy (&actions);
}

/** The tool with its output into a pipe that a plain blocking loop drains: what any runner that reads the
    output pays at least. */
void runIntoPipe (const juce::StringArray& args)
{
    Argv argv (args);
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    pid_t pid = -1;
    const bool started = posix_spawnp (&pid, argv.program(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    static char buffer[65536];
    while (started && ::read (fds[0], buffer, sizeof (buffer)) > 0)
    {
    }
    ::close (fds[0]);
    int status = 0;
    if (started)
        waitpid (pid, &status, 0);
}

void sleepFirstLoop (const juce::StringArray& args)
{
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return;
    std::vector<char> buffer (65536);
    while (child.isRunning())
    {
        juce::Thread::sleep (500);
        child.readProcessOutput (buffer.data(), 65535);
    }
    child.readProcessOutput (buffer.data(), 65535);
}

} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 21;
    const juce::ScopedJuceInitialiser_GUI juce;

    const juce::StringArray quick{"/bin/true"};
    const juce::StringArray megabyte{"/bin/sh", "-c",
                                     "yes 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde "
                                     "| head -c 1048576"};

    std::printf ("runs per figure: %d (median wall time)\n", runs);
    const double quickMs = medianMs (runs, [&] { executeCmdAndGetOutput (quick, {}); });
    std::printf ("child exiting at once, runner:                 %8.2f ms\n", quickMs);
    std::printf ("child exiting at once, sleep-first poll loop:  %8.2f ms\n",
                 medianMs (std::min (runs, 5), [&] { sleepFirstLoop (quick); }));

    // The callback keeps the pieces (a reference each) and they are counted after the timing: the figure is what
    // handing the output over costs, not what the receiver then does with it (JUCE counts a text's bytes one by
    // one, about a millisecond a megabyte).
    std::vector<juce::String> pieces;
    // Alone and through the runner in turns, so that a busy moment of the machine falls on both.
    std::vector<double> alone, piped, bare, withCallback;
    for (int i = 0; i < runs; ++i)
    {
        alone.push_back (medianMs (1, [&] { runAlone (megabyte); }));
        piped.push_back (medianMs (1, [&] { runIntoPipe (megabyte); }));
        bare.push_back (medianMs (1, [&] { executeCmdAndGetOutput (megabyte, {}); }));
        pieces.clear();
        withCallback.push_back (medianMs (
            1,
            [&] { executeCmdAndGetOutput (megabyte, [&] (const juce::String& piece) { pieces.push_back (piece); }); }));
    }
    std::size_t received = 0;
    for (const auto& piece : pieces)
        received += piece.getNumBytesAsUTF8();
    using bench::median;
    const double aloneMs = median (alone);
    std::printf ("1 MB tool, alone (output to /dev/null):        %8.2f ms\n", aloneMs);
    std::printf ("1 MB tool, into a pipe drained by a read loop: %8.2f ms\n", median (piped));
    std::printf ("1 MB tool, runner without callback:            %8.2f ms\n", median (bare));
    std::printf ("1 MB tool, runner with callback:               %8.2f ms\n", median (withCallback));
    std::printf ("bytes the callback received in the last run:   %zu\n", received);
    std::printf ("runner, child exiting at once   %8.2f ms      (goal < 50 ms)          %s\n", quickMs,
                 quickMs < 50 ? "met" : "MISSED");
    const double ratio = median (bare) / aloneMs;
    const double callbackRatio = median (withCallback) / aloneMs;
    std::printf ("runner, 1 MB tool vs alone      %8.2f x       (goal < 1.1 x)          %s   [with callback %.2f x]\n",
                 ratio, ratio < 1.1 ? "met" : "MISSED", callbackRatio);
    const double withVsWithout = median (withCallback) / median (bare);
    std::printf (
        "runner, 1 MB with callback      %8.2f x       (goal <= 1.2 x)         %s   [against the runner without "
        "one]\n",
        withVsWithout, withVsWithout <= 1.2 ? "met" : "MISSED");
    std::printf ("runner, 1 MB tool vs the tool into a drained pipe: %.2f x (the pipe itself: %.2f x the tool alone)\n",
                 median (bare) / median (piped), median (piped) / aloneMs);
    if (ratio >= 1.1)
        std::printf (
            "  why: the runner reads the output through a pipe, which the tool alone writing to /dev/null does "
            "not; against the tool writing into a pipe that a plain loop drains, the runner is the figure "
            "above\n");
    return 0;
}
