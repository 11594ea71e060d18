#pragma once

#include <filesystem>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Version.h"

class FirmwareUpdaterApp : public juce::JUCEApplication
{
public:
    FirmwareUpdaterApp() = default;

    const juce::String getApplicationName() override { return "Korvan Firmware Updater"; }
    const juce::String getApplicationVersion() override { return build_info::kVersion; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** The program's entry point: prepares the process while it still has a single thread, then runs the
        application that create makes through the framework's standard start. */
    static int runApplication (int argc, char* argv[], juce::JUCEApplicationBase::CreateInstanceFunction create);

    /** Opens the log file in the maker's folder under the documents folder and installs the sinks. */
    static void initLogging();

    /** initLogging with the documents folder given: rotates the log and installs file and stderr sinks. */
    static void initLoggingIn (const std::filesystem::path& documentsFolder);

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
