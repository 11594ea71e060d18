// The updater as shipped (its application class, window, main component and log), with a harness inside that
// measures it. Started by korvan_flow_bench, which hosts the virtual device; writes "name value..." lines to
// the file given with --out.
//
// Usage: korvan_updater_probe --out FILE --t0 NS startup        first painted connect page, then quits
//        korvan_updater_probe --out FILE runs N                 N complete runs (CompleteRunDriver)
//        korvan_updater_probe --out FILE idle SECONDS           CPU time on a check page with its spinner
//        korvan_updater_probe --out FILE still SECONDS          CPU time on the connect page (nothing moves)
//        korvan_updater_probe --out FILE finish SECONDS         CPU time on the finish page, after an update page
//        korvan_updater_probe --out FILE failure SECONDS        CPU time on a failure page, after an update page

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <memory>

#include "BinaryData.h"
#include "Main.h"
#include "MainComponent.h"
#include "bench/FirstPaint.h"
#include "bench/ProcessStats.h"
#include "bench/RunDriver.h"

namespace
{

class ProbeApp final : public FirmwareUpdaterApp
{
public:
    // The application's single-instance check would make the probe give way to an updater running on the same
    // display (or turn that one away): the probe runs beside anything.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto args = getCommandLineParameterArray();
        juce::StringArray words;
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--out" && i + 1 < args.size())
                outPath = args[++i].toStdString();
            else if (args[i] == "--t0" && i + 1 < args.size())
                t0 = args[++i].getLargeIntValue();
            else
                words.add (args[i]);
        }
        mode = words[0];
        count = words[1].getIntValue();

        if (! outPath.empty())
            out.open (outPath);
        const auto before = bench::monotonicNs();
        FirmwareUpdaterApp::initialise (commandLine);
        initialiseMs = static_cast<double> (bench::monotonicNs() - before) / 1e6;
        mainStartMs = static_cast<double> (before - t0) / 1e6;

        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                window = w;
        auto* host = window != nullptr ? dynamic_cast<MainComponent*> (window->getContentComponent()) : nullptr;
        if (host == nullptr || outPath.empty() ||
            (mode != "startup" && mode != "runs" && mode != "idle" && mode != "still" && mode != "finish" &&
             mode != "failure"))
        {
            std::fprintf (stderr, "korvan_updater_probe: bad arguments or no main window\n");
            setApplicationReturnValue (2);
            quit();
            return;
        }
        marker = std::make_unique<bench::FirstPaintMarker> (
            *host,
            [this] (std::int64_t ns) { juce::MessageManager::callAsync ([this, ns] { afterFirstPaint (ns); }); });
    }

    void shutdown() override
    {
        driver.reset();
        marker.reset();
        FirmwareUpdaterApp::shutdown();
    }

private:
    void afterFirstPaint (std::int64_t paintedNs)
    {
        marker.reset();
        // Where the start-up goes: to the application's initialise (libraries loaded, JUCE started), in it (log,
        // window, main component with its pictures and connect page), then to the first painted page.
        out << "startup_ms " << static_cast<double> (paintedNs - t0) / 1e6 << " before_initialise_ms " << mainStartMs
            << " initialise_ms " << initialiseMs << '\n';
        if (mode == "startup")
            return finish();
        if (mode == "runs")
        {
            driver = std::make_unique<bench::CompleteRunDriver> (*window, count, [this] { reportRuns(); });
            return;
        }
        // idle: the check page with its spinner turning; finish and failure: the page that follows an update
        // page, whose spinner is hidden with its view. Shown once the connect page has identified the model (its
        // answer shows the connect page again), then a second to settle, then the measured time.
        juce::Timer::callAfterDelay (kIdentifiedAfterMs, [this] { showIdlePageAndMeasure(); });
    }

    static constexpr int kIdentifiedAfterMs = 500;

    void showIdlePageAndMeasure()
    {
        if (auto* host = dynamic_cast<MainComponent*> (window->getContentComponent()); host != nullptr)
        {
            if (mode == "idle")
                host->showCheckPage ("Checking the Wireless Module ...");
            if (mode == "finish" || mode == "failure")
                host->showUpdatePage ("Updating the firmware ...", "Please do not disconnect the device.");
            if (mode == "finish")
                host->showStartPage (MainComponent::ImageStatus::Ok, "Firmware Updated",
                                     "The firmware of your device is up to date.", "Quit");
            if (mode == "failure")
                host->showStartPage (MainComponent::ImageStatus::Warning, "Firmware Update Failed",
                                     "E006: Failed to update firmware", "Retry");
        }
        juce::Timer::callAfterDelay (1000,
                                     [this]
                                     {
                                         const auto cpu = bench::cpuSeconds();
                                         const auto wall = bench::monotonicNs();
                                         juce::Timer::callAfterDelay (
                                             count * 1000,
                                             [this, cpu, wall]
                                             {
                                                 const auto seconds =
                                                     static_cast<double> (bench::monotonicNs() - wall) / 1e9;
                                                 out << "idle_cpu_percent "
                                                     << 100.0 * (bench::cpuSeconds() - cpu) / seconds << '\n';
                                                 finish();
                                             });
                                     });
    }

    void reportRuns()
    {
        // The last run's log lines with their times and the listings taken by then, beside the report.
        if (! driver->records().empty())
        {
            std::ofstream timeline (outPath + ".timeline");
            for (const auto& line : driver->records().back().timeline)
                timeline << std::fixed << std::setprecision (1) << std::setw (8) << line.ms << " ms  usb "
                         << std::setw (2) << line.usb << "  serial " << std::setw (2) << line.serial << "  "
                         << line.text << '\n';
        }
        for (const auto& r : driver->records())
        {
            out << "run finished " << r.finished << " wall_ms " << r.wallMs << " floor_ms " << r.floorMs()
                << " tool_ms " << r.toolMs << " pause_ms " << r.pauseMs << " stall_ms " << r.longestStallMs
                << " connect_page_ms " << r.connectPageMs << " not_shown " << r.percentagesNotShown << " fds " << r.fds
                << " threads " << r.threads << " rss_kb " << r.residentKb << " usb_listings " << r.usbListings
                << " serial_listings " << r.serialListings << " usb_listings_before_write " << r.usbListingsBeforeWrite
                << " serial_listings_before_write " << r.serialListingsBeforeWrite << '\n';
            if (! r.finished)
                out << "ended_on " << r.endedOn << '\n';
            // The framework keeps a copy of each embedded font it makes a typeface of.
            const auto fontsKb = (BinaryData::RobotoBold_ttfSize + BinaryData::RobotoMedium_ttfSize +
                                  BinaryData::RobotoRegular_ttfSize) /
                                 1024.0;
            const auto& parts = r.lastPageParts;
            out << "last_page_kb now " << r.lastPageResidentKb << " anon " << parts.anonKb << " file " << parts.fileKb
                << " shmem " << parts.shmemKb << " own_file " << parts.ownFileKb << " pictures " << r.lastPagePicturesKb
                << " fonts " << fontsKb << '\n';
            out << "latencies_ms";
            for (const auto l : r.progressLatencyMs)
                out << ' ' << l;
            out << '\n';
        }
        finish();
    }

    void finish()
    {
        out << "peak_rss_kb " << bench::peakResidentKb() << '\n';
        out.close();
        quit();
    }

    std::string outPath;
    std::int64_t t0 = 0;
    double mainStartMs = 0;
    double initialiseMs = 0;
    juce::String mode;
    int count = 0;
    juce::DocumentWindow* window = nullptr;
    std::unique_ptr<bench::FirstPaintMarker> marker;
    std::unique_ptr<bench::CompleteRunDriver> driver;
    std::ofstream out;
};

} // namespace

// Started as the updater is (see Source/AppEntry.cpp).
JUCE_CREATE_APPLICATION_DEFINE (ProbeApp)

int main (int argc, char* argv[])
{
    return FirmwareUpdaterApp::runApplication (argc, argv, &juce_CreateApplication);
}
