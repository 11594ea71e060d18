/*
 * Carries the flow's pages as text or JSON lines and stands in for the person at the window. Pages
 * that would wait for a click are stepped on by sending the engine the button event; where the
 * device must be put in update mode by hand, the press waits for Enter unless --yes is given. The
 * engine has to be attached before a page can step on. The first call of finish() writes the
 * result and reports the status through onEnded, and later ones do nothing.
 */
#include "cli/CliPages.h"

#include "cli/ExitStatus.h"
#include "cli/JsonLine.h"
#include "orn/log/Log.h"
#include "state/Engine.h"
#include "state/State.h"
#include "state/Texts.h"

namespace cli
{

namespace
{

// The index is the number of the Kind, so the names must stay in the order of that enumeration.
const char* kindName (int kind)
{
    static constexpr const char* kNames[] = {"start", "check", "info", "update"};
    return kNames[kind];
}

} // namespace

// JSON output is never treated as a terminal, even when it goes to one, so progress is not drawn
// for a screen there.
CliPages::CliPages (std::ostream& stream, Settings given)
    : out (stream), settings (given), progress (given.terminal && ! given.json)
{
}

// Flushed at once, so that a program reading through a pipe sees the line when it happens and not
// when a buffer fills.
void CliPages::line (const std::string& text)
{
    out << text << '\n';
    out.flush();
}

// finish() is called in JSON mode too, as it ends the progress state; just its text is dropped
// there.
void CliPages::endProgress()
{
    if (const auto end = progress.finish(); ! end.empty() && ! settings.json)
        out << end;
}

// Each call ends the running progress and any wait for Enter, even when the text is the same as
// before and is not written again.
void CliPages::page (Kind kind, const std::string& title, const std::string& text, const std::string& version,
                     bool stepsOn)
{
    endProgress();
    ++pagesShown;
    waitingForOwner = false;

    std::string written;
    if (settings.json)
    {
        json::Line object;
        object.add ("event", "page").add ("kind", kindName (static_cast<int> (kind))).add ("title", title);
        object.add ("text", text);
        if (kind == Kind::Info)
            object.add ("version", version);
        written = object.str();
    }
    else
    {
        // Empty parts are left out with their line breaks, so a check page, which has no title or
        // version, is a single text.
        for (const auto& part : {title, text, version.empty() ? std::string() : "Version to install: " + version})
            if (! part.empty())
                written += (written.empty() ? "" : "\n") + part;
        if (kind == Kind::Start)
            written = "\n" + written;
    }
    // A page shown again (with the model's name once it is known) is written once.
    if (written != lastPage)
        line (written);
    lastPage = written;

    if (! stepsOn || host == nullptr)
        return;
    // The press is checked again when it runs, since things may have moved on by then. If page 3
    // asked for it and page 4 is shown first, the numbers differ and nothing is pressed, so page 4
    // is not answered by mistake. Waiting for Enter or the end of the run stops it as well.
    host->onMessageThread (
        [this, shown = pagesShown]
        {
            if (shown == pagesShown && ! waitingForOwner && ! ended)
                press();
        });
}

void CliPages::press()
{
    host->triggerWith (std::make_unique<ButtonClicked>());
}

void CliPages::showStartPage (ImageStatus, const juce::String& title, const juce::String& text, const juce::String&)
{
    page (Kind::Start, title.toStdString(), text.toStdString(), {}, true);
}

void CliPages::showCheckPage (const juce::String& text)
{
    page (Kind::Check, {}, text.toStdString(), {}, false);
}

void CliPages::showInfoPage (const juce::String& info, const juce::String&)
{
    page (Kind::Info, {}, {}, info.toStdString(), true);
}

void CliPages::showUpdatePage (const juce::String& title, const juce::String& subtitle)
{
    page (Kind::Update, title.toStdString(), subtitle.toStdString(), {}, false);
}

// The progress object decides whether a percentage is worth writing and gives an empty text when
// it is not. JSON uses just that decision and writes its own object, with the percentage kept to 0
// to 100.
void CliPages::setUpdateProgress (int percent)
{
    const auto text = progress.update (percent);
    if (text.empty() || ended)
        return;
    if (settings.json)
    {
        line (json::Line()
                  .add ("event", "progress")
                  .add ("step", step == Write::Module ? "module" : "firmware")
                  .add ("percent", std::clamp (percent, 0, 100))
                  .str());
        return;
    }
    out << text;
    out.flush();
}

// An empty note takes the line away in the window; a line already written cannot be taken back, so
// nothing is done.
void CliPages::setUpdateNote (const juce::String& note)
{
    if (note.isEmpty())
        return;
    endProgress();
    line (settings.json ? json::Line().add ("event", "note").add ("text", note.toStdString()).str()
                        : note.toStdString());
}

void CliPages::popupMessage (const juce::String& text, int)
{
    endProgress();
    line (settings.json ? json::Line().add ("event", "message").add ("text", text.toStdString()).str()
                        : text.toStdString());
}

void CliPages::identifyAndRefreshConnectPage (bool, std::function<void()>)
{
    // The window's pictures and the model's name on the connect page; the flow's tasks identify the model
    // themselves, and the lines need neither.
}

// The wait is marked before anything else, so a press still pending from the page before cannot
// answer for the owner.
void CliPages::ownerActionRequested()
{
    if (ended)
        return;
    waitingForOwner = true;
    const std::string text = settings.yes
                                 ? "Waiting for the device in firmware update mode (--yes: no Enter is awaited)."
                                 : "Press Enter once the device is in firmware update mode (Ctrl-C stops the update).";
    line (settings.json
              ? json::Line().add ("event", "wait").add ("text", text).add ("enter", settings.yes ? 0 : 1).str()
              : text);
    ORN_LOG_INFO ("{}", text);
    // Without a way to read a line there is nothing to wait for, so the flow goes on as with
    // --yes.
    if (settings.yes || ! awaitLine)
        press();
    else
        awaitLine();
}

// A line nobody asked for is ignored. The mark is cleared before the press, so a second Enter does
// not press again. The end of stdin counts as Enter, otherwise a run with closed input would wait
// for ever.
void CliPages::lineArrived (bool endOfInput)
{
    if (! waitingForOwner || ended)
        return;
    waitingForOwner = false;
    if (endOfInput)
        ORN_LOG_WARN ("stdin ended where Enter was awaited: waiting for the device in firmware update mode");
    else
        ORN_LOG_INFO ("Enter pressed: waiting for the device in firmware update mode");
    press();
}

void CliPages::runEnded (const RunEnd& end)
{
    // The signal's own callback will call interrupted(); finishing here first would fix the page's
    // status in place of the signal's.
    if (interruptPending && interruptPending())
        return;
    switch (end.kind)
    {
        case RunEnd::Kind::Updated: finish (exitStatus (end), "updated", std::nullopt, end.hint); return;
        case RunEnd::Kind::Failed:
            // Only a failure has an error code; the other outcomes are told by their name and
            // status.
            finish (exitStatus (end), "failed", text::english::getErrorCode (end.code), end.hint);
            return;
        case RunEnd::Kind::SeveralDevices: finish (exitStatus (end), "several-devices", std::nullopt, end.hint); return;
        case RunEnd::Kind::UnsupportedDevice:
            finish (exitStatus (end), "unsupported-device", std::nullopt, end.hint);
            return;
        case RunEnd::Kind::ChargerNeeded: finish (exitStatus (end), "charger-needed", std::nullopt, end.hint); return;
    }
}

// The status follows the shell's custom: SIGTERM is 15 and gives 128 + 15 = 143.
int CliPages::interrupted (int signal)
{
    const int status = kSignalBase + signal;
    finish (status, "interrupted", std::nullopt, {});
    return status;
}

void CliPages::finish (int status, const char* outcome, const std::optional<std::string>& code, const std::string& hint)
{
    if (ended)
        return;
    // Set before anything is written, so that progress or a second end arriving later is dropped
    // and the result stays the last word of the run.
    ended = true;
    endProgress();
    if (settings.json)
    {
        json::Line object;
        object.add ("event", "result").add ("status", status).add ("outcome", outcome);
        // The key is kept with null when there is no code, so the result has the same fields for
        // each outcome.
        if (code)
            object.add ("code", *code);
        else
            object.add ("code", nullptr);
        object.add ("hint", hint);
        line (object.str());
    }
    else
    {
        line ("\nResult: " + std::string (outcome) + (code ? " " + *code : std::string()) + " (exit status " +
              std::to_string (status) + ")");
    }
    ORN_LOG_INFO ("Command line run ended: {}{} (exit status {})", outcome, code ? " " + *code : std::string(), status);
    // Last, because the receiver stops the message loop: the result is written and flushed by
    // then.
    if (onEnded)
        onEnded (status);
}

} // namespace cli
