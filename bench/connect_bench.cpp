// The connect page identifying the model through the macOS registry queries with a slow registry tool: a stand-in
// on PATH (tests/mac/standin/ioreg) that takes 2 s per query and lists a Lumet VANTA, so both look-ups run (4 s).
// Prints how long the page took to build, when the page showed the model, and the message thread's longest
// stall in between. Runs under a display (scripts/bench.sh starts it under Xvfb).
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
    product::detail::g_detectedConfig = nullptr;
    Figures f;
    juce::DocumentWindow window ("Korvan Firmware Updater", juce::Colours::black, juce::DocumentWindow::allButtons);
    bench::StallWatch watch;

    const auto start = bench::monotonicNs();
    auto* host = new MainComponent();
    f.buildMs = msSince (start);
    window.setContentOwned (host, true);
    window.setVisible (true);
    // The watch's message posted during the build has waited for it; the build is a figure of its own.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    watch.takeLongestMs();

    const auto named = [host] { return host->getPage().text.contains ("Lumet VANTA"); };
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
    ::setenv ("KORVAN_IOREG_DELAY", std::to_string (kRegistrySeconds).c_str(), 1);
    orn::log::Sinks::defaultSinks = orn::log::Sinks(); // measure the work, not the log output

    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Figures> all;
    for (int i = 0; i < runs; ++i)
        all.push_back (measureOnce());

    bool ok = true;
    double worstStall = 0;
    for (const auto& f : all)
    {
        ok = ok && f.identified;
        worstStall = std::max (worstStall, f.stallMs);
        std::printf ("  (page built in %.1f ms, model shown after %.0f ms, longest stall %.1f ms%s)\n", f.buildMs,
                     f.identifiedMs, f.stallMs, f.identified ? "" : ", model NEVER shown");
    }
    std::printf ("connect page, registry tool %d s per query: message thread stall, worst of %d  %6.1f ms      "
                 "(goal < %.0f ms)   %s\n",
                 kRegistrySeconds, runs, worstStall, kGoalMs, ok && worstStall < kGoalMs ? "met" : "MISSED");
    return ok ? 0 : 1;
}
