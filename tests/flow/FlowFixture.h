#pragma once

// Runs the real flow engine and states against virtual products on the simulated bus, with the flashing
// programs of the test's application folder: the system's dfu-util, which writes the virtual product's
// DFU-mode device through libusb, and the stand-in esptool. A test presses the page's button by posting
// ButtonClicked and reads the pages through MainComponent::getPage().

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "MainComponent.h"
#include "ProductConfig.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/CoreStates.h"
#include "state/FwPrepStates.h"
#include "state/FwUpdateStates.h"
#include "state/TaskSupport.h"
#include "support/LogCapture.h"
#include "support/PageTexts.h"
#include "support/ScopedSeams.h"
#include "support/ToolHints.h"
#include "virtual/device/ToolScenario.h"
#include "virtual/device/VirtualProduct.h"
#include "wrapper/Bundle.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/Subprocess.h"

namespace flow_test
{

using namespace std::chrono_literals;
using Page = MainComponent::Page;
using virtual_device::Mode;
using virtual_device::Model;
using virtual_device::ProductOptions;

/** How many of the lines contain the text. */
inline std::size_t countContaining (const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<std::size_t> (std::count_if (
        lines.begin(), lines.end(), [&] (const std::string& l) { return l.find (part) != std::string::npos; }));
}

/** The processes whose parent is this process (read from /proc): a run that has ended leaves none. The desktop's
    own setting queries (JUCE runs "gsettings" for the scale factor and the theme) are not the flow's and are left
    out. */
inline std::vector<std::string> childProcesses()
{
    std::vector<std::string> found;
    const auto self = std::to_string (::getpid());
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return found;
    while (const auto* entry = ::readdir (proc))
    {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        std::ifstream stat ("/proc/" + pid + "/stat");
        std::string line;
        std::getline (stat, line);
        // pid (name) state ppid ...: the name may hold spaces and parentheses, so read after the last ')'.
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (line.substr (close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && line.find ("(gsettings)") == std::string::npos)
            found.push_back (pid + " " + line.substr (0, close + 1));
    }
    ::closedir (proc);
    return found;
}

using testing_support::kTrySentence;

/** A page that waits; its transition hands every event to a function (null: stay). */
class HoldState final : public CloneableState<HoldState>
{
public:
    using OnEvent = std::function<std::unique_ptr<State> (Engine*, const Event&)>;

    HoldState (Engine* host, OnEvent handler) : CloneableState (host), onEvent (std::move (handler)) {}

    void enter() const override
    {
        engine->pages().showStartPage (MainComponent::ImageStatus::Normal, "Hold", "", "Next");
    }

    std::unique_ptr<State> transition (const Event& event) const override
    {
        return onEvent ? onEvent (engine, event) : nullptr;
    }

private:
    OnEvent onEvent;
};

class FlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (virtual_device::UsbTestbed::isActive()) << "run with LD_PRELOAD=" KORVAN_TESTBED_PRELOAD;
        product::detail::g_detectedConfig = nullptr;
        cdc::setAnchorHubId ("");
        seams->espPortRetryPause = 20ms;
        // Longer than the virtual device takes to come back in DFU mode (as on the real one), so that the
        // driver check finds it on its first pass.
        seams->afterDfuCommand = 500ms;
        seams->driverCheckPause = 20ms;
        seams->poweredOffAfter = 500ms;
        // Only against a device that never comes in DFU mode: on a busy machine (a sanitizer build beside other
        // builds and a CPU stressor) the virtual device has taken longer than 5 s to. A test of the limit itself
        // shortens it.
        seams->dfuDeviceLimit = 60s;
        seams->mcuVersionRetryPause = 20ms;
        seams->verifyPause = 20ms;
        // Long enough for a device that comes back under a loaded machine (a sanitizer build beside other
        // builds); a test whose device never comes back shortens it.
        seams->verifyLimit = 60s;
        seams->dfuListingPause = 20ms;
        scenario.write ("step-ms=1\n");
        scenario.exportToEnvironment();
        root = bed.addRootHub (1);
        desk = bed.addHub (root, 2);
    }

    void TearDown() override
    {
        // The engine first: its task may still run a program that reads the bus.
        host.reset();
        // A failed flow test shows what the updater logged, so that a failure seen once can be read afterwards.
        if (HasFailure())
        {
            std::cerr << "---- the updater's log of this test:\n";
            for (const auto& line : log.sink().snapshot())
                std::cerr << line << '\n';
        }
        products.clear();
        product::detail::g_detectedConfig = nullptr;
    }

    virtual_device::VirtualProduct& plug (Model model, ProductOptions options = {})
    {
        return plugInto (desk, nextPort++, model, std::move (options));
    }

    /** Plugs a product into port of parent: root (straight into the computer), desk (behind a hub), or a hub
        the test adds. */
    virtual_device::VirtualProduct& plugInto (const std::string& parent, int port, Model model,
                                              ProductOptions options = {})
    {
        options.toolEventsFile = scenario.eventsPath();
        if (options.mcuImage.empty())
            options.mcuImage = imageOf (model).getFullPathName().toStdString();
        options.timing = {10ms, 50ms, 50ms};
        products.push_back (std::make_unique<virtual_device::VirtualProduct> (bed, parent, port, model, options));
        return *products.back();
    }

    /** Takes the product off the bus, as when its cable is pulled. */
    static void unplug (virtual_device::VirtualProduct& device) { device.powerOff(); }

    /** Starts the engine in the connect page, or in the state the factory makes. */
    void start (const MainComponent::StateFactory& first = {})
    {
        host = first ? std::make_unique<MainComponent> (first) : std::make_unique<MainComponent>();
        host->onQuit = [this] { ++quits; };
    }

    template <typename S> void startIn()
    {
        start ([] (Engine* h) { return std::make_unique<S> (h); });
    }

    void press() { host->getEngine().triggerWith (std::make_unique<ButtonClicked>()); }

    const Page& page() const { return host->getPage(); }

    /** Runs the message loop until done() holds; false when the time ran out. */
    bool waitUntil (const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    /** Waits for a start page with the title (the failure, finish, MCU start and manual pages). */
    ::testing::AssertionResult waitForStartPage (const juce::String& title, std::chrono::milliseconds limit = 60s)
    {
        if (waitUntil ([&] { return page().kind == Page::Kind::Start && page().title == title; }, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no start page \"" << title << "\"; the page shows kind " << static_cast<int> (page().kind)
               << ", title \"" << page().title << "\", text \"" << page().text << "\"";
    }

    /** Waits for the info page with its button label. */
    ::testing::AssertionResult waitForInfoPage (const juce::String& button, std::chrono::milliseconds limit = 60s)
    {
        if (waitUntil ([&] { return page().kind == Page::Kind::Info && page().buttonText == button; }, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no info page \"" << button << "\"; the page shows kind " << static_cast<int> (page().kind)
               << ", title \"" << page().title << "\", text \"" << page().text << "\"";
    }

    /** Starts on the firmware half's first page ("Update Firmware") with the model identified, as after its
        wireless module update. */
    ::testing::AssertionResult startFirmwareHalf (const ProductConfig& identified)
    {
        product::detail::g_detectedConfig = &identified;
        startIn<StartUpdateFwState>();
        return waitForStartPage ("Update Firmware");
    }

    /** A page to wait for: an info page by its button, or a start page by its title. */
    struct PageStep
    {
        bool info;
        const char* label;
    };

    /** Starts at the connect page and presses the button of each page of pressed as it appears, then waits for
        the page last. */
    ::testing::AssertionResult pressThrough (std::initializer_list<PageStep> pressed, PageStep last)
    {
        start();
        return pressOn (pressed, last);
    }

    /** As pressThrough, from the page the engine shows now. */
    ::testing::AssertionResult pressOn (const std::vector<PageStep>& pressed, PageStep last)
    {
        const auto waitFor = [this] (const PageStep& step)
        { return step.info ? waitForInfoPage (step.label) : waitForStartPage (step.label); };
        for (const auto& step : pressed)
        {
            if (auto shown = waitFor (step); ! shown)
                return shown;
            press();
        }
        return waitFor (last);
    }

    /** Through the wireless module's update, to the firmware half's first page ("Update Firmware"). */
    ::testing::AssertionResult pressThroughModuleHalf()
    {
        return pressThrough ({{false, ""}, {true, "Update Wireless Module"}}, {false, "Update Firmware"});
    }

    /** With the device waiting in update mode: through the page that says so, to the page of the firmware write
        ("Update Firmware"). */
    ::testing::AssertionResult pressToTheRecoveryWrite()
    {
        return pressThrough ({{false, ""}, {false, "Firmware Update Mode"}}, {true, "Update Firmware"});
    }

    /** The options (and the stand-in esptool's scenario) under which a device's first write fails in both of its
        runs: the MCU's, the device waiting in update mode, or else the module's. */
    ProductOptions failingFirstWrite (bool mcuWrite)
    {
        ProductOptions options;
        if (mcuWrite)
        {
            options.startMode = Mode::dfu;
            options.dfuFaults.stalledDownloads = 2;
        }
        else
        {
            scenario.write ("step-ms=1\nesptool=success,stops,stops,success\n"); // the probe, two failed runs
        }
        return options;
    }

    /** With a device plugged in with failingFirstWrite(mcuWrite): from the connect page to the failure page of that
        write. */
    ::testing::AssertionResult pressToTheFailedWrite (bool mcuWrite)
    {
        auto shown =
            mcuWrite ? pressToTheRecoveryWrite() : pressThrough ({{false, ""}}, {true, "Update Wireless Module"});
        if (! shown)
            return shown;
        press();
        return waitForStartPage ("Firmware Update Failed");
    }

    /** Through both halves of a Korvan's update, to the finish page. */
    ::testing::AssertionResult pressThroughKorvanUpdate()
    {
        return pressThrough (
            {{false, ""}, {true, "Update Wireless Module"}, {false, "Update Firmware"}, {true, "Update Firmware"}},
            {false, "Firmware Updated"});
    }

    std::vector<std::string> lines (orn::log::Level level) const { return log.messages (level); }

    bool logged (orn::log::Level level, const std::string& line) const
    {
        const auto all = lines (level);
        return std::find (all.begin(), all.end(), line) != all.end();
    }

    /** Whether any captured line, at any level, contains the text. */
    bool loggedSomewhere (const std::string& text) const
    {
        const auto all = log.sink().snapshot();
        return std::any_of (all.begin(), all.end(),
                            [&] (const std::string& l) { return l.find (text) != std::string::npos; });
    }

    /** The logged command lines of one of the bundled programs ("esptool", "dfu-util"). */
    std::vector<std::string> commandLinesOf (const char* program) const
    {
        const auto prefix =
            bundle::getContentsFolder().getChildFile ("MacOS").getChildFile (program).getFullPathName().toStdString() +
            " ";
        std::vector<std::string> found;
        for (const auto& line : lines (orn::log::Info))
            if (line.rfind (prefix, 0) == 0)
                found.push_back (line);
        return found;
    }

    /** The esptool command lines that probe or write the module, in either generation's spelling (a version check
        of the tool comes first). */
    std::vector<std::string> moduleCommandLines() const
    {
        std::vector<std::string> found;
        for (const auto& line : commandLinesOf ("esptool"))
            for (const char* command : {" read_mac", " read-mac", " write_flash ", " write-flash "})
                if (line.find (command) != std::string::npos)
                {
                    found.push_back (line);
                    break;
                }
        return found;
    }

    /** The MCU image of the model in the test program's application folder. */
    static juce::File imageOf (Model model)
    {
        const auto& config = *virtual_device::identityOf (model).config;
        return bundle::getContentsFolder()
            .getChildFile ("Resources/Images")
            .getChildFile (juce::String (config.slug))
            .getChildFile (juce::String (config.mcuFirmwareFile));
    }

    /** How often dfu-util ran to list the devices, and to write the MCU. */
    std::size_t dfuListings() const { return countEnding (commandLinesOf ("dfu-util"), " -l"); }
    std::size_t dfuDownloads() const { return countContaining (commandLinesOf ("dfu-util"), " -D "); }

    static std::size_t countEnding (const std::vector<std::string>& all, const std::string& end)
    {
        return static_cast<std::size_t> (std::count_if (
            all.begin(), all.end(),
            [&] (const std::string& l)
            { return l.size() >= end.size() && l.compare (l.size() - end.size(), end.size(), end) == 0; }));
    }

    /** The device's flash holds exactly the model's image, written without a wrong request, and it runs it. */
    ::testing::AssertionResult imageWrittenInto (const virtual_device::VirtualProduct& device) const
    {
        const auto report = device.dfuReport();
        std::string deviceLog;
        for (const auto& line : report.log)
            deviceLog += "\n  " + line;
        const auto expected = static_cast<std::size_t> (imageOf (device.model()).getSize());
        if (! report.protocolErrors.empty())
            return ::testing::AssertionFailure()
                   << "wrong request: " << report.protocolErrors.front() << "\ndevice log:" << deviceLog;
        if (report.leaveRequests != 1 || ! report.imageCheck.empty() || report.bytesWritten != expected)
            return ::testing::AssertionFailure()
                   << report.leaveRequests << " leave requests, " << report.bytesWritten << " of " << expected
                   << " bytes written, image check: \"" << report.imageCheck << "\"\ndevice log:" << deviceLog;
        return ::testing::AssertionSuccess();
    }

    static std::string failureBody (const std::string& hint, const std::string& codeLine)
    {
        return (hint.empty() ? "" : hint + "\n\n") + kTrySentence + "\n\n" + codeLine;
    }

    /** Whether the page shown is the damaged-installation page, with its toast and its only button, Quit. */
    ::testing::AssertionResult showsDamagedInstallationPage() const
    {
        const auto shown = page();
        const auto body = failureBody (testing_support::kReinstallHint, "E008: The updater's files are damaged");
        if (shown.title != "Firmware Update Failed" || shown.text.toStdString() != body ||
            shown.toast != "The updater's files are damaged!" || shown.buttonText != "Quit")
            return ::testing::AssertionFailure()
                   << "the page shows title \"" << shown.title << "\", text \"" << shown.text << "\", toast \""
                   << shown.toast << "\", button \"" << shown.buttonText << "\"";
        return ::testing::AssertionSuccess();
    }

    /** The updater's waits, shortened in SetUp and by a test before it starts the engine; all put back when the
        fixture ends, after TearDown has stopped the engine (declared first, so ended last). */
    testing_support::ScopedSeams seams;
    testing_support::ScopedLogCapture log;
    virtual_device::ToolScenario scenario;
    virtual_device::UsbTestbed bed;
    std::string root;
    std::string desk;
    std::vector<std::unique_ptr<virtual_device::VirtualProduct>> products;
    std::unique_ptr<MainComponent> host;
    int quits = 0;
    int nextPort = 1; // a port of the desk hub is not used twice
};

} // namespace flow_test
