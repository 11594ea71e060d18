#include "bench/RunDriver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "ProductConfig.h"
#include "Seams.h"
#include "bench/ProcessStats.h"
#include "orn/log/Log.h"
#include "state/State.h"
#include "wrapper/Bundle.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace bench
{

namespace
{
constexpr const char* kShownPrefix = "setProgressPercent pct=";
constexpr const char* kEspPortRetry = "getEspPort retry";
constexpr const char* kEnteringDfuPage = "Entering firmware update mode ...";

double msBetween (std::int64_t from, std::int64_t to)
{
    return static_cast<double> (to - from) / 1e6;
}

struct Timed
{
    std::int64_t ns;
    int percent;
};
} // namespace

/** A log sink that notes, as they are logged, the percentages the update view shows, the flashing programs'
    command lines (the same line twice in a row is a retry after a prescribed pause) and the port retries. */
class CompleteRunDriver::LogWatch final : public orn::log::Sink
{
public:
    LogWatch() : Sink (orn::log::Info)
    {
        const auto macos = bundle::getContentsFolder().getChildFile ("MacOS");
        toolPrefixes = {macos.getChildFile ("esptool").getFullPathName().toStdString() + " ",
                        macos.getChildFile ("dfu-util").getFullPathName().toStdString() + " "};
    }

    void process (const orn::log::LogMeta* meta, std::string_view text) const override
    {
        if (meta == nullptr)
            return;
        const auto now = monotonicNs();
        const std::scoped_lock lock (mutex);
        if (text.rfind (kShownPrefix, 0) == 0)
        {
            shown.push_back (
                {now, std::atoi (std::string (text.substr (std::string_view (kShownPrefix).size())).c_str())});
            return;
        }
        if (text.rfind (kEspPortRetry, 0) == 0)
        {
            ++portRetries;
            return;
        }
        for (const auto& prefix : toolPrefixes)
            if (text.rfind (prefix, 0) == 0)
            {
                if (text == lastCommand)
                    ++repeats;
                lastCommand = std::string (text);
            }
    }

    struct Taken
    {
        std::vector<Timed> shown;
        int repeats = 0;
        int portRetries = 0;
    };

    Taken take() const
    {
        const std::scoped_lock lock (mutex);
        Taken t{std::move (shown), repeats, portRetries};
        shown.clear();
        repeats = portRetries = 0;
        lastCommand.clear();
        return t;
    }

private:
    std::vector<std::string> toolPrefixes;
    mutable std::mutex mutex;
    mutable std::vector<Timed> shown;
    mutable int repeats = 0;
    mutable int portRetries = 0;
    mutable std::string lastCommand;
};

CompleteRunDriver::CompleteRunDriver (juce::DocumentWindow& w, int runs, std::function<void()> onDone)
    : window (w), runsWanted (runs), onFinished (std::move (onDone)), logWatch (std::make_shared<LogWatch>()),
      stallWatch (std::make_unique<StallWatch>())
{
    if (const char* scenario = std::getenv ("KORVAN_SIM_SCENARIO"))
        timesPath = std::string (scenario) + ".times";
    // Earlier processes may have written to it: only what this one's runs do counts.
    std::error_code ec;
    if (const auto size = std::filesystem::file_size (timesPath, ec); ! ec)
        timesRead = static_cast<std::size_t> (size);
    // Added beside the updater's own sinks, before anything else runs.
    orn::log::Sinks::defaultSinks.addSink (logWatch);
    startTimer (1);
}

CompleteRunDriver::~CompleteRunDriver()
{
    stopTimer();
}

MainComponent* CompleteRunDriver::host() const
{
    return dynamic_cast<MainComponent*> (window.getContentComponent());
}

void CompleteRunDriver::timerCallback()
{
    if (phase == Phase::Done)
        return;
    if (phase == Phase::WaitingForDevice)
    {
        // The device restarts in normal mode after the written image's leave request.
        if (++ticksWaiting % 20 == 0 && usb::findBtAudioPid (product::kMakerVendorId))
            startNextRun();
        return;
    }
    auto* mc = host();
    if (mc == nullptr)
        return;
    const auto& page = mc->getPage();
    std::string key = std::to_string (static_cast<int> (page.kind)) + "|" + page.title.toStdString() + "|" +
                      page.text.toStdString() + "|" + page.buttonText.toStdString();
    if (key != lastPageKey)
    {
        lastPageKey = std::move (key);
        onNewPage (page);
    }
}

void CompleteRunDriver::onNewPage (const MainComponent::Page& page)
{
    using Kind = MainComponent::Page::Kind;
    if (page.kind == Kind::Check && page.text == kEnteringDfuPage)
        current.pauseMs += static_cast<double> (settings::seams().afterDfuCommand.count());
    if (page.kind == Kind::Start && page.title == "Firmware Updated")
        return endRun (true, page.title.toStdString());
    if (page.kind == Kind::Start && page.buttonText == "Next" &&
        (page.title.isEmpty() || page.title == "Update Firmware"))
        return press();
    if (page.kind == Kind::Info)
        return press();
    if (page.kind == Kind::Start)
        endRun (false, page.title.toStdString() + ": " + page.text.toStdString());
}

void CompleteRunDriver::press()
{
    if (! runStarted)
    {
        runStarted = true;
        runStart = monotonicNs();
        stallWatch->takeLongestMs();
        logWatch->take();
    }
    host()->getEngine().triggerWith (std::make_unique<ButtonClicked>());
}

void CompleteRunDriver::endRun (bool finished, const std::string& page)
{
    const auto end = monotonicNs();
    current.finished = finished;
    current.endedOn = page;
    current.wallMs = msBetween (runStart, end);
    current.longestStallMs = stallWatch->takeLongestMs();

    const auto taken = logWatch->take();
    current.pauseMs +=
        static_cast<double> (taken.repeats) * static_cast<double> (subprocess::kRetryPause.count()) +
        static_cast<double> (taken.portRetries) * static_cast<double> (settings::seams().espPortRetryPause.count());

    // The stand-ins' times since the last run: "<tool> start|end <ns>" and "<tool> percent <n> <ns>".
    std::vector<Timed> printed;
    if (std::ifstream in (timesPath); in)
    {
        in.seekg (static_cast<std::streamoff> (timesRead));
        std::string line;
        std::int64_t started = -1;
        while (std::getline (in, line))
        {
            timesRead += line.size() + 1;
            std::istringstream fields (line);
            std::string tool, what;
            fields >> tool >> what;
            if (what == "start")
                fields >> started;
            else if (what == "end" && started >= 0)
            {
                std::int64_t ended = 0;
                fields >> ended;
                current.toolMs += msBetween (started, ended);
                started = -1;
            }
            else if (what == "percent")
            {
                Timed t{};
                fields >> t.percent >> t.ns;
                printed.push_back (t);
            }
        }
    }

    // Each shown percentage stands for the last printed one of that value before it, and for every printed one
    // before that not yet shown: the view shows the last percentage of each piece of output.
    std::size_t next = 0;
    for (const auto& s : taken.shown)
    {
        std::optional<std::size_t> match;
        for (std::size_t i = next; i < printed.size() && printed[i].ns <= s.ns; ++i)
            if (printed[i].percent == s.percent)
                match = i;
        if (! match)
            continue;
        for (; next <= *match; ++next)
            current.progressLatencyMs.push_back (msBetween (printed[next].ns, s.ns));
    }
    current.percentagesNotShown = static_cast<int> (printed.size() - next);

    current.lastPageResidentKb = residentKb();
    current.lastPageParts = residentParts();
    if (auto* h = host())
        for (const auto status :
             {MainComponent::ImageStatus::Normal, MainComponent::ImageStatus::Repair, MainComponent::ImageStatus::Ok,
              MainComponent::ImageStatus::Warning, MainComponent::ImageStatus::Connect})
            if (h->isImageDecoded (status))
            {
                const auto image = h->getLoadedImage (status);
                current.lastPagePicturesKb += image.isValid() ? image.getWidth() * image.getHeight() * 4 / 1024.0 : 0;
            }

    // The next run starts from a fresh main component, as a fresh start of the program would.
    window.clearContentComponent();
    phase = finished && static_cast<int> (done.size()) + 1 < runsWanted ? Phase::WaitingForDevice : Phase::Done;
    if (phase == Phase::Done)
    {
        takeSettledCounts();
        current.residentKb = residentKb();
        done.push_back (std::move (current));
        stopTimer();
        juce::MessageManager::callAsync (onFinished);
    }
    ticksWaiting = 0;
}

void CompleteRunDriver::takeSettledCounts()
{
    // A run's helpers end on their own time after it (a child's reaper, a library's idle worker, a closing
    // connection): one still ending is no growth. The counts are taken once they are no higher than after the first
    // run, or after an outer limit, when what is left stays and is growth.
    const auto counts = [] { return std::pair{openFdCount(), threadCount()}; };
    auto now = counts();
    if (! done.empty())
    {
        const auto [fdsBound, threadsBound] = std::pair{done.front().fds, done.front().threads};
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while ((now.first > fdsBound || now.second > threadsBound) && std::chrono::steady_clock::now() < limit)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            now = counts();
        }
    }
    current.fds = now.first;
    current.threads = now.second;
}

void CompleteRunDriver::startNextRun()
{
    takeSettledCounts();
    current.residentKb = residentKb();
    done.push_back (std::move (current));
    current = {};

    product::detail::g_detectedConfig = nullptr;
    cdc::setAnchorHubId ("");
    lastPageKey.clear();
    runStarted = false;
    phase = Phase::Running;

    stallWatch->takeLongestMs();
    const auto before = monotonicNs();
    window.setContentOwned (new MainComponent(), true);
    current.connectPageMs = msBetween (before, monotonicNs());
}

} // namespace bench
