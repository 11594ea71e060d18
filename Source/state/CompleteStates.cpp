/*
 * Carries out the end of a run: the finish page, the failure page and the step from a Failure to
 * its page. failurePage shows the toast, turns the failure's retry choice into a state and hands
 * both to a FailureState. On entry each page ends the run's writes, shows itself and then reports
 * the outcome through runEnded. A click on the failure page enters a clone of the retry state;
 * without one, and on the finish page, it quits the application.
 */
#include "state/CompleteStates.h"

#include <cassert>

#include "Pages.h"
#include "Transcript.h"
#include "state/CoreStates.h"
#include "state/Engine.h"
#include "state/FwPrepStates.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"

namespace
{

/** The page's text, followed by where the log is when it is not in the usual file: support asks for it. */
std::string withTranscriptNote (std::string text)
{
    if (const auto note = transcript::pageNote(); ! note.empty())
        text += "\n\n" + note;
    return text;
}

} // namespace

void FinishState::enter() const
{
    engine->endWrites();
    // With version "1.2.3" this reads "Firmware updated to version 1.2.3."; without one the
    // sentence names no version.
    const std::string updated = version ? "Firmware updated to version " + *version + "." : "Firmware updated.";
    // A device brought back from update mode got its MCU firmware only.
    const std::string module = engine->context().moduleSkipped()
                                   ? " If the wireless module also needs its update, run the updater once more."
                                   : "";
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    engine->pages().showStartPage (
        Pages::ImageStatus::Ok, "Firmware Updated",
        withTranscriptNote (updated + module + " You can now unplug the USB-C cable, then press \"Quit\" to exit."),
        "Quit");
    // The report leaves out the unplug and "Quit" instructions and the transcript note, which
    // belong to the page only.
    pages.runEnded ({RunEnd::Kind::Updated, {}, updated + module});
}

std::unique_ptr<State> FinishState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        engine->pages().quitApplication();
    return nullptr;
}

std::unique_ptr<State> failurePage (Engine* host, const Failure& failure, std::unique_ptr<State> writeAgain)
{
    if (! failure.toast.empty())
        host->pages().popupMessage (failure.toast, 5000);
    std::unique_ptr<State> retry;
    switch (failure.retry)
    {
        // Retry stays null, which makes the page's button "Quit".
        case Failure::Retry::none: break;
        case Failure::Retry::moduleHalf: retry = std::make_unique<StartUpdateCoreState> (host); break;
        case Failure::Retry::firmwareHalf: retry = std::make_unique<StartUpdateFwState> (host); break;
        case Failure::Retry::sameWrite:
            // Whoever passes a sameWrite failure must supply writeAgain. UpdateCoreState passes
            // its info page, so "Retry" stops there for a click before writing again.
            assert (writeAgain != nullptr);
            retry = std::move (writeAgain);
            break;
    }
    return std::make_unique<FailureState> (host, std::move (retry), failure);
}

FailureState::FailureState (Engine* host, std::unique_ptr<State> retry, Failure what)
    : State (host), retryState (std::move (retry)), failure (std::move (what))
{
}

// Retry::none only fills the field here: button and click follow the retry state passed in, not
// failure.retry.
FailureState::FailureState (Engine* host, std::unique_ptr<State> retry, ErrorCode code, std::string hint)
    : FailureState (host, std::move (retry), Failure{code, std::move (hint), "", Failure::Retry::none})
{
}

// The retry state is owned through a unique_ptr, so a copy needs its own clone; a page that only
// quits has none to clone.
FailureState::FailureState (const FailureState& other)
    : State (other), retryState (other.retryState != nullptr ? other.retryState->clone() : nullptr),
      failure (other.failure)
{
}

std::unique_ptr<State> FailureState::clone() const
{
    return std::make_unique<FailureState> (*this);
}

std::string FailureState::getBody() const
{
    std::string body;
    // Without a hint, as for a downgrade, the body starts directly with the standard sentence.
    if (! failure.hint.empty())
        body += failure.hint + "\n\n";
    body += "Please try again. If the error persists, please contact our support team from the help center below.\n\n";
    body += text::english::getErrorCode (failure.code) + ": " + text::english::getErrorTitle (failure.code);
    return withTranscriptNote (body);
}

void FailureState::enter() const
{
    engine->endWrites();
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    const RunEnd end{RunEnd::Kind::Failed, failure.code, failure.hint};
    engine->pages().showStartPage (Pages::ImageStatus::Warning, "Firmware Update Failed", getBody(),
                                   retryState != nullptr ? "Retry" : "Quit");
    pages.runEnded (end);
}

std::unique_ptr<State> FailureState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) == nullptr)
        return nullptr;
    // Handing out a clone leaves this page's own retry state in place, so the page can still be
    // copied or clicked again.
    if (retryState != nullptr)
        return retryState->clone();
    engine->pages().quitApplication();
    return nullptr;
}
