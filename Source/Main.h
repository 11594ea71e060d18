#pragma once

#include <filesystem>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Transcript.h"
#include "Version.h"

class FirmwareUpdaterApp : public juce::JUCEApplication
{
public:
    /** Until initialise runs, the exit status is the one for another updater running: the framework ends an
        application whose single-instance check finds one without calling initialise. */
    FirmwareUpdaterApp();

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

    /** Opens the log file in the maker's folder under the documents folder (or in the fallback folder when that
        cannot be written), installs the sinks and records where the transcript is kept (transcript::setPlace). */
    static void initLogging();

    /** initLogging with the folders given: the first of documentsFolder/Tessaline and fallbackFolder that takes the
        transcript's first line (which says where the transcript is kept) gets the log file, rotated first; stderr
        gets every line too. When neither does, stderr alone gets the transcript, at the same threshold (Info).
        Returns where the transcript is kept. */
    static transcript::Place initLoggingIn (const std::filesystem::path& documentsFolder,
                                            const std::filesystem::path& fallbackFolder);

    /** Whether a display is there to open the window on. */
    static bool hasDisplay();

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
