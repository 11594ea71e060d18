#include "Main.h"

#include <iostream>
#include <system_error>

#include "EmbeddedTypeface.h"
#include "MainComponent.h"
#include "Memory.h"
#include "ProductConfig.h"
#include "Transcript.h"
#include "WindowManagerAtoms.h"
#include "cli/ExitStatus.h"
#include "orn/log/FileSink.h"
#include "orn/log/StreamSink.h"
#include "state/FirstState.h"

namespace
{

constexpr std::uintmax_t kRotateAboveBytes = 1048576;

// The window manager's atoms, made before JUCE connects to the display; released once the window exists.
desktop::WindowManagerAtoms* g_windowManagerAtoms = nullptr;

/** Moves a log file larger than kRotateAboveBytes to its ".bak" name, replacing an older one; errors are ignored
    (the log then grows on). */
void rotate (const std::filesystem::path& logFile)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size (logFile, ec);
    if (ec || size <= kRotateAboveBytes)
        return;
    const std::filesystem::path backup = logFile.string() + ".bak";
    std::filesystem::remove (backup, ec);
    std::filesystem::rename (logFile, backup, ec);
}

bool ensureDirectory (const std::filesystem::path& directory)
{
    std::error_code ec;
    if (std::filesystem::is_directory (directory, ec))
        return true;
    std::filesystem::create_directories (directory, ec);
    return ! ec && std::filesystem::is_directory (directory, ec);
}

} // namespace

int FirmwareUpdaterApp::runApplication (int argc, char* argv[],
                                        juce::JUCEApplicationBase::CreateInstanceFunction create)
{
    style::detail::leaveSystemFontFoldersUnread();
    // Else a window manager's close (its title bar's button, Alt+F4) could not reach a window that JUCE made before
    // the window manager made these atoms.
    desktop::WindowManagerAtoms atoms;
    g_windowManagerAtoms = &atoms;
    juce::JUCEApplicationBase::createInstance = create;
    const int status = juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
    g_windowManagerAtoms = nullptr;
    if (status == cli::kAnotherInstance)
        std::cerr << "Another Korvan Firmware Updater is running: its window is the one to use (one updater at a "
                     "time)\n";
    return status;
}

FirmwareUpdaterApp::FirmwareUpdaterApp()
{
    setApplicationReturnValue (cli::kAnotherInstance);
}

void FirmwareUpdaterApp::initialise (const juce::String&)
{
    setApplicationReturnValue (0);
    memory::returnLargeBlocksToSystem();
    initLogging();
    ORN_LOG_INFO ("{} {} started", getApplicationName().toStdString(), getApplicationVersion().toStdString());
    if (! hasDisplay())
    {
        // Else the window would be made on a display connection that does not exist, and the process would crash.
        ORN_LOG_ERROR ("No display: the window needs one (DISPLAY is not set, or its X server does not answer). "
                       "Start the updater on the desktop, or update without a window: {} --cli",
                       "korvan-firmware-updater");
        setApplicationReturnValue (cli::kNoDisplay);
        quit();
        return;
    }
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    if (g_windowManagerAtoms != nullptr)
        g_windowManagerAtoms->release(); // JUCE has its own connection now
}

bool FirmwareUpdaterApp::hasDisplay()
{
    // JUCE connects to the display here, with its own rule for which one (DISPLAY, or else the first local one); it
    // lists no screen when it could not connect.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void FirmwareUpdaterApp::shutdown()
{
    mainWindow = nullptr;
}

void FirmwareUpdaterApp::systemRequestedQuit()
{
    juce::JUCEApplicationBase::quit();
}

void FirmwareUpdaterApp::anotherInstanceStarted (const juce::String&) {}

void FirmwareUpdaterApp::initLogging()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName();
    transcript::setPlace (
        initLoggingIn (std::filesystem::path (documents.toStdString()), transcript::fallbackFolder()));
}

transcript::Place FirmwareUpdaterApp::initLoggingIn (const std::filesystem::path& documentsFolder,
                                                     const std::filesystem::path& fallbackFolder)
{
    using namespace orn::log;

    // Named before any device is known: after the family.
    const auto fileName = product::getDefaultConfig().slug + "-updater.log";
    const auto usualFolder = documentsFolder / "Tessaline";
    auto errorSink = std::make_shared<StaticStreamSink<std::cerr>> (Info);
    // The transcript's first line says where it is kept. It is written here, to the file first: a folder that
    // cannot be created, a file that cannot be opened and a full disk all show as a line that did not arrive.
    const auto firstLine = [] (Level level, const std::string& text)
    {
        return detail::formatLine (
            LogMeta{level, Category::getDefault(),
                    detail::SourceLocation{__FILE__, __func__, static_cast<std::uint32_t> (__LINE__)}},
            text);
    };

    for (const bool usual : {true, false})
    {
        const auto& folder = usual ? usualFolder : fallbackFolder;
        if (! ensureDirectory (folder))
            continue;
        const auto logFile = folder / fileName;
        rotate (logFile);
        auto fileSink = std::make_shared<FileSink> (logFile, Info);
        const auto line =
            usual ? firstLine (Info, fmt::format ("Log file: {}", logFile))
                  : firstLine (Warn, fmt::format ("Log file: {} ({} cannot be written)", logFile, usualFolder));
        if (! fileSink->writeToFile (line))
            continue;
        errorSink->process (nullptr, line);
        Sinks::defaultSinks = Sinks (std::move (fileSink), std::move (errorSink));
        return {logFile, usual};
    }

    // Neither folder takes the file: the whole transcript goes to standard error.
    errorSink->process (nullptr, firstLine (Warn, fmt::format ("Log file: none, this log goes to standard error only "
                                                               "(neither {} nor {} can be written)",
                                                               usualFolder, fallbackFolder)));
    Sinks::defaultSinks = Sinks (std::move (errorSink));
    return {std::nullopt, false};
}

FirmwareUpdaterApp::MainWindow::MainWindow (juce::String name)
    : DocumentWindow (
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent (flow::connectPage), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void FirmwareUpdaterApp::MainWindow::closeButtonPressed()
{
    // During a write the main component asks first.
    if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
        content->requestClose();
    else
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
