#pragma once

// Drives complete Korvan runs in the updater's own window, as a person who presses every button the moment
// it appears: from the connect page's "Next" to "Firmware Updated", then a fresh main component for the next
// run once the device is back in normal mode. Shared by the benchmark and the soak.
//
// Per run it records the wall time, the floor the design sets (the prescribed pauses actually taken plus the
// flashing programs' own run time, from the stand-ins' times file), the delay from each printed percentage to
// the update view showing it, the longest time the message thread did not come back to its event loop, and
// the process's descriptors, threads and memory between runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "bench/ProcessStats.h"
#include "bench/StallWatch.h"
#include "wrapper/ListingCount.h"

namespace bench
{

struct RunRecord
{
    bool finished = false; // reached "Firmware Updated"
    std::string endedOn;   // the page it ended on
    double wallMs = 0;     // from pressing "Next" on the connect page to the finish page
    double toolMs = 0;     // the flashing programs' own run time
    double pauseMs = 0;    // the prescribed pauses taken (DFU command, retries, port retries)
    double floorMs() const { return toolMs + pauseMs; }
    double longestStallMs = 0; // message thread, during the run
    double connectPageMs = 0;  // making the main component and its connect page (0 for the first run)
    std::vector<double> progressLatencyMs;
    int percentagesNotShown = 0;
    // Listings of the attached USB devices and of the serial ports the run took, all of them and those before
    // the first write (the wireless module's; -1 when the run wrote nothing).
    long usbListings = 0;
    long serialListings = 0;
    long usbListingsBeforeWrite = -1;
    long serialListingsBeforeWrite = -1;
    // Every log line of the run, as milliseconds from its start, the listings taken by then and the line's text.
    struct Line
    {
        double ms;
        long usb;
        long serial;
        std::string text;
    };
    std::vector<Line> timeline;
    // Between this run and the next: the old main component gone, the device back in normal mode.
    int fds = 0;
    int threads = 0;
    long residentKb = 0;
    // On the page the run ended on, with its main component and pictures (where the process's peak lies).
    long lastPageResidentKb = 0;
    ResidentParts lastPageParts;
    double lastPagePicturesKb = 0; // the decoded pictures the main component holds
};

class CompleteRunDriver final : private juce::Timer
{
public:
    /** Drives runs complete runs in the window, whose content is the updater's main component showing the
        connect page; onDone runs on the message thread after the last (or a failed) run. */
    CompleteRunDriver (juce::DocumentWindow& window, int runs, std::function<void()> onDone);
    ~CompleteRunDriver() override;

    const std::vector<RunRecord>& records() const { return done; }

private:
    class LogWatch;

    void timerCallback() override;
    void onNewPage (const MainComponent::Page& page);
    void press();
    void endRun (bool finished, const std::string& page);
    void startNextRun();
    /** The descriptors and threads after the run just ended, once the ones still ending have gone. */
    void takeSettledCounts();
    MainComponent* host() const;

    juce::DocumentWindow& window;
    const int runsWanted;
    std::function<void()> onFinished;
    std::shared_ptr<LogWatch> logWatch;
    std::unique_ptr<StallWatch> stallWatch;
    std::string timesPath;
    std::size_t timesRead = 0;

    enum class Phase
    {
        Running,
        WaitingForDevice,
        Done,
    };
    Phase phase = Phase::Running;
    std::string lastPageKey;
    bool runStarted = false;
    std::int64_t runStart = 0;
    listing_count::Counts listingsAtStart;
    RunRecord current;
    int ticksWaiting = 0;
    std::vector<RunRecord> done;
};

} // namespace bench
