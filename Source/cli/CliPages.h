#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Pages.h"
#include "cli/ProgressLine.h"

class Engine;

namespace cli
{

/**
 * The pages as lines on stdout, for a run without a window: each page's title, text and the version to install, the
 * progress of a write, and the result; with json, one JSON object per line instead (see the README's command-line
 * section for the members). The step of a page's button happens by itself, a moment after the page is shown (on
 * the message thread, so that a page the run ends on is known by then), except where the owner is to do something
 * by hand (the button sequence): there the run waits for Enter, or with yes goes on at once and waits for the
 * device in update mode as the window does after "Next". The run's end (the finish page, a failure page or another
 * page it stops on) is handed to onEnded with its exit status. Message thread.
 */
class CliPages final : public Pages
{
public:
    struct Settings
    {
        bool json = false;
        /** stdout is a terminal: the progress is one line redrawn in place. */
        bool terminal = false;
        /** --yes: no Enter is awaited. */
        bool yes = false;
    };

    CliPages (std::ostream& out, Settings settings);

    /** The engine whose states show these pages, and which gets their button's press. Before the first page. */
    void attach (Engine& engine) { host = &engine; }

    /** Called once, when the run has reached its last page, with the exit status. */
    std::function<void (int status)> onEnded;
    /** Whether a signal has stopped the run, before its handler has been heard of: the page a stopped write ends
        on is then not the run's result (interrupted is). */
    std::function<bool()> interruptPending;
    /** Called when a line on stdin is to be awaited; the answer comes back through lineArrived. */
    std::function<void()> awaitLine;

    /** A line arrived on stdin (or its end) while one was awaited. */
    void lineArrived (bool endOfInput);
    /** The run was stopped by a signal: writes the result and returns its exit status (128 and the signal). */
    int interrupted (int signal);

    bool hasEnded() const noexcept { return ended; }

    // Pages.
    void showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                        const juce::String& buttonText) override;
    void showCheckPage (const juce::String& text) override;
    void showInfoPage (const juce::String& info, const juce::String& buttonText) override;
    void showUpdatePage (const juce::String& title, const juce::String& subtitle) override;
    void setUpdateProgress (int percent) override;
    void setUpdateNote (const juce::String& note) override;
    void popupMessage (const juce::String& text, int milliseconds) override;
    void reloadProductImages() override {}
    void identifyAndRefreshConnectPage (bool anew, std::function<void()> onIdentified) override;
    void quitApplication() const override {}
    void writeStarting (Write write) override { step = write; }
    void ownerActionRequested() override;
    void runEnded (const RunEnd& end) override;

private:
    enum class Kind
    {
        Start,
        Check,
        Info,
        Update,
    };

    /** Writes a page (unless it is the one written last, shown again) and makes its button step by itself. */
    void page (Kind kind, const std::string& title, const std::string& text, const std::string& version, bool stepsOn);
    void press();
    void line (const std::string& text);
    void endProgress();
    void finish (int status, const char* outcome, const std::optional<std::string>& code, const std::string& hint);

    std::ostream& out;
    const Settings settings;
    Engine* host = nullptr;
    ProgressLine progress;
    Write step = Write::Module;
    // Counts the pages shown, so that a step scheduled for a page is dropped once another page has come.
    std::uint64_t pagesShown = 0;
    bool waitingForOwner = false;
    bool ended = false;
    std::string lastPage;
};

} // namespace cli
