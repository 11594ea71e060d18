// The connect page identifying the model through the macOS registry queries with a slow registry tool: a stand-in
// on PATH (tests/mac/standin/ioreg) that takes 2 s per query and lists a Lumet VANTA, so both look-ups run (4 s).
// Prints how long the page took to build, when the page showed the model, and the message thread's longest
// stall in between. The main component is measured on its own, without a window (a window needs the application
// object, which korvan_flow_bench measures). Runs under a display (scripts/bench.sh starts it under Xvfb).
//
// Usage: korvan_connect_bench [RUNS]   (default 3; the worst stall of the runs is the figure)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "ProductConfig.h"
#include "bench/ProcessStats.h"
#include "bench/StallWatch.h"
#include "orn/log/Log.h"
#include "state/FirstState.h"

namespace
{

constexpr int kRegistrySeconds = 2;
constexpr double kGoalMs = 50.0;

struct Figures
{
    bool identified = false;
    double buildMs = 0;      // making the main component, which enters the connect page
    double identifiedMs = 0; // from the start of the build to the page naming the model
    double stallMs = 0;      // longest message thread stall after the build, until the page names the model
};

double msSince (std::int64_t start)
{
    return static_cast<double> (bench::monotonicNs() - start) / 1e6;
}

Figures measureOnce()
{
    Figures f;
    bench::StallWatch watch;

    const auto start = bench::monotonicNs();
    auto host = std::make_unique<MainComponent> (flow::connectPage);
    f.buildMs = msSince (start);
    // The watch's message posted during the build has waited for it; the build is a figure of its own.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    watch.takeLongestMs();

    const auto named = [&host] { return host->getPage().text.contains ("Lumet VANTA"); };
    while (! named() && msSince (start) < 30000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    f.identified = named();
    f.identifiedMs = msSince (start);
    f.stallMs = watch.takeLongestMs();
    return f;
}

} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const std::string path = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (std::string (KORVAN_MAC_STANDIN_DIR) + ":" + path).c_str(), 1);
    ::setenv ("KORVAN_IOREG_USB", KORVAN_MAC_LISTINGS_DIR "/usb-lumet.txt", 1);
    orn::log::Sinks::defaultSinks = orn::log::Sinks(); // measure the work, not the log output

    const juce::ScopedJuceInitialiser_GUI juce;
    // The page's build with a registry tool that answers at once: what building it costs without waiting for the
    // tool (decoding the pictures); anything more with the slow tool is time the message thread waited for it.
    std::vector<double> instantBuilds;
    for (int i = 0; i < runs; ++i)
        instantBuilds.push_back (measureOnce().buildMs);
    const double baselineMs = bench::median (instantBuilds);

    ::setenv ("KORVAN_IOREG_DELAY", std::to_string (kRegistrySeconds).c_str(), 1);
    bool ok = true;
    double worst = 0;
    for (int i = 0; i < runs; ++i)
    {
        const auto f = measureOnce();
        const double waitedInBuild = std::max (0.0, f.buildMs - baselineMs);
        ok = ok && f.identified;
        worst = std::max ({worst, f.stallMs, waitedInBuild});
        std::printf ("  (page built in %.1f ms, %.1f ms more than with an instant tool; model shown after %.0f ms; "
                     "longest stall after the build %.1f ms%s)\n",
                     f.buildMs, waitedInBuild, f.identifiedMs, f.stallMs, f.identified ? "" : "; model NEVER shown");
    }
    std::printf ("connect page, registry tool %d s per query: message thread stall, worst of %d  %6.1f ms      "
                 "(goal < %.0f ms)   %s\n",
                 kRegistrySeconds, runs, worst, kGoalMs, ok && worst < kGoalMs ? "met" : "MISSED");
    std::printf ("  (the stall counts the longest wait after the page is built and any time the build takes beyond "
                 "its %.1f ms with an instant tool)\n",
                 baselineMs);
    return ok ? 0 : 1;
}
