// A bare JUCE window program built with the updater's flags: the yardstick for the updater's start-up time and
// memory. A document window of the updater's size with an empty content component; writes "name value" lines
// to the file given with --out.
//
// Usage: korvan_bare_window --out FILE --t0 NS startup     first paint, then quits
//        korvan_bare_window --out FILE hold SECONDS        stays open that long after the first paint (and notes
//                                                          its CPU time from a second after it)

#include <algorithm>
#include <fstream>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/FirstPaint.h"
#include "bench/ProcessStats.h"

namespace
{

class BareApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare Window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; } // as the probe (see updater_probe.cpp)

    void initialise (const juce::String&) override
    {
        const auto before = bench::monotonicNs();
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); ++i)
        {
            if (args[i] == "--out")
                out.open (args[i + 1].toStdString());
            else if (args[i] == "--t0")
                t0 = args[i + 1].getLargeIntValue();
        }
        mainStartMs = static_cast<double> (before - t0) / 1e6;
        hold = args.size() >= 2 && args[args.size() - 2] == "hold" ? args[args.size() - 1].getIntValue() : 0;

        window = std::make_unique<juce::DocumentWindow> (
            getApplicationName(),
            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (true);
        auto* content = new juce::Component();
        content->setSize (375, 667);
        window->setContentOwned (content, true);
        window->setResizable (true, true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
        marker = std::make_unique<bench::FirstPaintMarker> (
            *content, [this] (std::int64_t ns) { juce::MessageManager::callAsync ([this, ns] { painted (ns); }); });
    }

    void shutdown() override
    {
        marker.reset();
        window.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    void painted (std::int64_t ns)
    {
        marker.reset();
        out << "startup_ms " << static_cast<double> (ns - t0) / 1e6 << " before_initialise_ms " << mainStartMs << '\n';
        // From a second after the first paint to the end: its idle CPU time, the yardstick for the updater's.
        juce::Timer::callAfterDelay (1000,
                                     [this]
                                     {
                                         const auto cpu = bench::cpuSeconds();
                                         const auto wall = bench::monotonicNs();
                                         juce::Timer::callAfterDelay (std::max (0, hold - 1) * 1000,
                                                                      [this, cpu, wall] { finish (cpu, wall); });
                                     });
    }

    void finish (double cpu, std::int64_t wall)
    {
        const auto seconds = static_cast<double> (bench::monotonicNs() - wall) / 1e9;
        if (seconds > 0.5)
            out << "idle_cpu_percent " << 100.0 * (bench::cpuSeconds() - cpu) / seconds << '\n';
        out << "peak_rss_kb " << bench::peakResidentKb() << " now " << bench::residentKb() << '\n';
        const auto parts = bench::residentParts();
        out << "resident_parts_kb anon " << parts.anonKb << " file " << parts.fileKb << " shmem " << parts.shmemKb
            << " own_file " << parts.ownFileKb << '\n';
        out.close();
        quit();
    }

    std::ofstream out;
    std::int64_t t0 = 0;
    double mainStartMs = 0;
    int hold = 0;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<bench::FirstPaintMarker> marker;
};

} // namespace

START_JUCE_APPLICATION (BareApp)
