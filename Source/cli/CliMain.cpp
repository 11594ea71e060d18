/*
 * Chooses between the window and a run without one, and drives the latter. The options are parsed
 * first, so help, the version and usage errors are dealt with before JUCE or the log is started. A
 * run without a window takes the single-updater lock, then either lists the devices or checks the
 * chosen one and hands over to runUpdate. There the pages, the console input and the engine work
 * together on one message loop, which runs until a page ends the run or a signal comes.
 */
#include "cli/CliMain.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "EmbeddedTypeface.h"
#include "FlowEngine.h"
#include "Main.h"
#include "cli/CliPages.h"
#include "cli/ConsoleInput.h"
#include "cli/DeviceList.h"
#include "cli/ExitStatus.h"
#include "cli/JsonLine.h"
#include "orn/log/Log.h"
#include "state/CoreStates.h"
#include "wrapper/Bundle.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/FlashTool.h"

namespace cli
{

namespace
{

constexpr const char* kProgram = "korvan-firmware-updater";

/** The place names of devices, ", "-separated. */
std::string places (const std::vector<AttachedDevice>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : ", ") + device.place;
    return text;
}

// A device can be recognised as supported without its model being known; its model pointer is then
// null.
std::string modelName (const AttachedDevice& device)
{
    return device.model != nullptr ? device.model->displayName : std::string ("Korvan (model not told)");
}

/** A run without a window: the message manager, the log, one updater at a time. */
int withoutWindow (const Options& options)
{
    const juce::ScopedJuceInitialiser_GUI messageManager; // connects to no display: nothing here draws
    FirmwareUpdaterApp::initLogging();
    const juce::String name = "Korvan Firmware Updater";
    // The lock the window's single-instance check takes (JUCE names it after the application): an updater in a
    // window and one on the command line never write at the same time.
    juce::InterProcessLock oneUpdater ("juceAppLock_" + name);
    // A timeout of 0 means no waiting: a second updater stops at once. The lock is a local, so it
    // is held until this function returns, which covers the listing as well as the whole update.
    if (! oneUpdater.enter (0))
    {
        ORN_LOG_ERROR ("Another Korvan Firmware Updater is running: this one stops (one updater at a time)");
        return kAnotherInstance;
    }
    ORN_LOG_INFO ("{} {} started on the command line ({})", name.toStdString(), build_info::kVersion,
                  options.mode == Options::Mode::List ? "--list" : "--cli");
    if (options.mode == Options::Mode::List)
        return listDevices (options, std::cout);
    // A value here is a refusal with its exit status, already reported on out; an empty result
    // lets the update start.
    if (const auto refused = checkChosenDevice (options, std::cout))
        return *refused;
    return runUpdate (options, std::cout,
                      [] (Engine* engine) { return std::make_unique<StartUpdateCoreState> (engine); });
}

} // namespace

int startUpdater (int argc, char* argv[], juce::JUCEApplicationBase::CreateInstanceFunction createWindowApp)
{
    // Skips the program's name. With an argc of 0 both ends of the range are argv, so the list is
    // empty instead of starting past its end.
    const std::vector<std::string> args (argv + std::min (argc, 1), argv + argc);
    const auto parsed = parseOptions (args);
    if (const auto* error = std::get_if<UsageError> (&parsed))
    {
        std::cerr << kProgram << ": " << error->message << "\n" << usage (kProgram);
        return kUsage;
    }
    const auto& options = std::get<Options> (parsed);
    switch (options.mode)
    {
        case Options::Mode::Help: std::cout << usage (kProgram); return 0;
        case Options::Mode::Version: std::cout << "Korvan Firmware Updater " << build_info::kVersion << "\n"; return 0;
        // The window gets the untouched arguments, and takes neither the lock nor the message
        // manager set up in withoutWindow.
        case Options::Mode::Window: return FirmwareUpdaterApp::runApplication (argc, argv, createWindowApp);
        case Options::Mode::Run:
        case Options::Mode::List: break;
    }
    // As the window's start does, while the process has a single thread.
    style::detail::leaveSystemFontFoldersUnread();
    return withoutWindow (options);
}

// The order of the locals matters: the callbacks refer to pages, status and console, and the
// engine works on pages, so the engine is destroyed first, in its own scope, and pages last.
int runUpdate (const Options& options, std::ostream& out, const FirstState& firstState)
{
    CliPages pages (out, {options.json, ::isatty (STDOUT_FILENO) == 1, options.yes});
    // The first end sets this and later ones leave it: a signal that comes after the finish page
    // does not change the status, nor does a page's end after a signal.
    std::optional<int> status;
    auto* messageManager = juce::MessageManager::getInstance();
    ConsoleInput console (
        [&] (int signal)
        {
            ORN_LOG_WARN ("Stopped by signal {} ({}): the run winds down as when the window is closed", signal,
                          ::strsignal (signal));
            // With SIGINT (2), interrupted() writes the result and returns 130. It also calls
            // onEnded on the way, which stores the same number.
            if (! status)
                status = pages.interrupted (signal);
            messageManager->stopDispatchLoop();
        },
        [&] (bool endOfInput) { pages.lineArrived (endOfInput); });
    pages.awaitLine = [&] { console.awaitLine(); };
    // Lets runEnded see a signal that has come but whose callback has not run yet, so that the run
    // is reported as interrupted and not by the page it was on.
    pages.interruptPending = [] { return ConsoleInput::signalled(); };
    pages.onEnded = [&] (int ended)
    {
        if (! status)
            status = ended;
        messageManager->stopDispatchLoop();
    };
    {
        FlowEngine engine (pages);
        // Before the start, because the pages need the engine to press on from a page, and the
        // first state may show one.
        pages.attach (engine);
        engine.start (firstState);
        messageManager->runDispatchLoop();
        // The engine goes here: the task it runs ends its program, the device and the inhibitor are released.
    }
    // The fallback is for a loop that stopped without a page or a signal having set a status.
    return status.value_or (kUnknownFailure);
}

// Looks at the devices once, before the engine exists. Without --device nothing is checked here.
std::optional<int> checkChosenDevice (const Options& options, std::ostream& out)
{
    if (! options.device)
        return std::nullopt;
    const auto devices = attachedDevices (usb::detail::listUsbDevices());
    // A missing device is tested for first, so its message wins when others are attached. With A
    // and B attached, asking for C gives "No supported device at C (attached: A, B)", while asking
    // for A is refused because of B.
    const auto* chosen = findAt (devices, *options.device);
    std::string refusal;
    if (chosen == nullptr)
        refusal = "No supported device at " + *options.device +
                  (devices.empty() ? std::string (" (none is attached)") : " (attached: " + places (devices) + ")");
    else if (devices.size() > 1)
        refusal = "More than one supported device is attached (" + places (devices) +
                  "): the update keeps to one device only while it is the only one attached, so nothing is "
                  "written. Unplug the others, then run the update again.";
    if (refusal.empty())
    {
        ORN_LOG_INFO ("--device {}: {} is the only supported device attached", *options.device, modelName (*chosen));
        return std::nullopt;
    }
    ORN_LOG_ERROR ("--device {}: {}", *options.device, refusal);
    // Written here since no CliPages exists yet; the fields are those of the result line it writes
    // at the end of a run. Both refusals share one status, and the outcome tells them apart.
    if (options.json)
        out << json::Line()
                   .add ("event", "result")
                   .add ("status", kSeveralDevices)
                   .add ("outcome", chosen == nullptr ? "no-device-at-place" : "several-devices")
                   .add ("code", nullptr)
                   .add ("hint", refusal)
                   .str()
            << std::endl;
    else
        out << refusal << "\n\nResult: " << (chosen == nullptr ? "no-device-at-place" : "several-devices")
            << " (exit status " << kSeveralDevices << ")" << std::endl;
    return kSeveralDevices;
}

int listDevices (const Options& options, std::ostream& out)
{
    const auto devices = attachedDevices (usb::detail::listUsbDevices());
    // In JSON, no device means no output at all, so a reader counts objects and needs no special
    // case.
    if (devices.empty() && ! options.json)
        out << "No supported device attached." << std::endl;
    for (const auto& device : devices)
    {
        std::optional<std::string> mcuVersion;
        // The port is opened just for a device in normal mode with a known model and hub; the hub
        // is what ties the query to this device when several are attached. A failed read leaves
        // the version empty and the listing goes on.
        if (device.commandPort && ! device.updateMode && ! device.hubId.empty() && device.model != nullptr)
        {
            // Only this device's command port: the one below its own hub.
            if (auto version = cdc::getMcuVersion (product::Device{*device.model, device.hubId}); version.hasValue())
                mcuVersion = version.value();
        }
        std::optional<std::string> bundledMcu, bundledModule;
        if (device.model != nullptr)
        {
            const auto folder = bundle::getImagesFolder().getChildFile (juce::String (device.model->slug));
            bundledMcu = flash_tool::readVersionFile (folder.getChildFile ("version.txt"));
            bundledModule = flash_tool::readVersionFile (folder.getChildFile ("ESP32bin/version.txt"));
        }
        // Writes null for an unknown version instead of leaving the key out, so the device objects
        // all have the same keys.
        const auto orNull = [] (json::Line& line, const char* key, const std::optional<std::string>& value)
        {
            if (value)
                line.add (key, *value);
            else
                line.add (key, nullptr);
        };
        if (options.json)
        {
            json::Line line;
            line.add ("event", "device").add ("model", modelName (device)).add ("place", device.place);
            line.add ("mode", device.updateMode ? "update" : "normal");
            orNull (line, "mcuVersion", mcuVersion);
            orNull (line, "bundledMcuVersion", bundledMcu);
            orNull (line, "bundledModuleVersion", bundledModule);
            out << line.str() << std::endl;
            continue;
        }
        out << device.place << "  " << modelName (device) << "  "
            << (device.updateMode ? "firmware update mode" : "normal mode");
        // "(not read)" tells that a query was possible in this mode but gave nothing. A device
        // without a command port, or in update mode, gets no MCU part.
        if (device.commandPort && ! device.updateMode)
            out << "  MCU " << mcuVersion.value_or ("(not read)");
        if (device.model != nullptr)
            out << "  bundled: MCU " << bundledMcu.value_or ("(none)") << ", wireless module "
                << bundledModule.value_or ("(none)");
        out << std::endl;
    }
    ORN_LOG_INFO ("--list: {} supported device(s) attached{}{}", devices.size(), devices.empty() ? "" : ": ",
                  places (devices));
    return 0;
}

} // namespace cli
