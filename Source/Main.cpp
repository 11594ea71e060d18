#include "Main.h"

#include <iostream>
#include <system_error>

#include "EmbeddedTypeface.h"
#include "MainComponent.h"
#include "Memory.h"
#include "ProductConfig.h"
#include "WindowManagerAtoms.h"
#include "orn/log/FileSink.h"
#include "orn/log/StreamSink.h"

namespace
{

constexpr std::uintmax_t kRotateAboveBytes = 1048576;

// The window manager's atoms, made before JUCE connects to the display; released once the window exists.
desktop::WindowManagerAtoms* g_windowManagerAtoms = nullptr;

std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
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
    return status;
}

void FirmwareUpdaterApp::initialise (const juce::String&)
{
    memory::returnLargeBlocksToSystem();
    initLogging();
    ORN_LOG_INFO ("{} {} started", getApplicationName().toStdString(), getApplicationVersion().toStdString());
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    if (g_windowManagerAtoms != nullptr)
        g_windowManagerAtoms->release(); // JUCE has its own connection now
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
    initLoggingIn (std::filesystem::path (documents.toStdString()));
}

void FirmwareUpdaterApp::initLoggingIn (const std::filesystem::path& documentsFolder)
{
    using namespace orn::log;

    const auto directory = documentsFolder / "Tessaline";
    if (! ensureDirectory (directory))
    {
        std::cerr << "Failed to create log directory: " << quoted (directory.string()) << '\n' << std::flush;
        return;
    }

    const auto logFile = directory / (getProductConfig().slug + "-updater.log");

    std::error_code ec;
    const auto size = std::filesystem::file_size (logFile, ec);
    if (! ec && size > kRotateAboveBytes)
    {
        const std::filesystem::path backup = logFile.string() + ".bak";
        std::filesystem::remove (backup, ec);
        std::filesystem::rename (logFile, backup, ec);
    }

    auto fileSink = std::make_shared<FileSink> (logFile, Info);
    auto errorSink = std::make_shared<StaticStreamSink<std::cerr>> (Info);

    Sinks sinks;
    sinks.addSink (std::move (fileSink), std::move (errorSink));
    Sinks::defaultSinks = std::move (sinks);
}

FirmwareUpdaterApp::MainWindow::MainWindow (juce::String name)
    : DocumentWindow (
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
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
