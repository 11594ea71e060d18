#include "state/CompleteStates.h"

#include "Pages.h"
#include "Transcript.h"
#include "state/Engine.h"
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
    const std::string updated = version ? "Firmware updated to version " + *version + "." : "Firmware updated.";
    // A device brought back from update mode got its MCU firmware only.
    const std::string module =
        flow::moduleSkipped() ? " If the wireless module also needs its update, run the updater once more." : "";
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    engine->pages().showStartPage (
        Pages::ImageStatus::Ok, "Firmware Updated",
        withTranscriptNote (updated + module + " You can now unplug the USB-C cable, then press \"Quit\" to exit."),
        "Quit");
    pages.runEnded ({RunEnd::Kind::Updated, {}, updated + module});
}

std::unique_ptr<State> FinishState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        engine->pages().quitApplication();
    return nullptr;
}

std::unique_ptr<State> makeFilesDamagedFailure (Engine* host)
{
    host->pages().popupMessage ("The updater's files are damaged!", 5000);
    return std::make_unique<FailureState> (host, nullptr, ErrorCode::InstallationDamaged,
                                           text::english::kReinstallHint);
}

FailureState::FailureState (Engine* host, std::unique_ptr<State> retry, ErrorCode code, std::string hint)
    : State (host), retryState (std::move (retry)), errorCode (code), message (std::move (hint))
{
}

FailureState::FailureState (const FailureState& other)
    : State (other), retryState (other.retryState != nullptr ? other.retryState->clone() : nullptr),
      errorCode (other.errorCode), message (other.message)
{
}

std::unique_ptr<State> FailureState::clone() const
{
    return std::make_unique<FailureState> (*this);
}

std::string FailureState::getBody() const
{
    std::string body;
    if (! message.empty())
        body += message + "\n\n";
    body += "Please try again. If the error persists, please contact our support team from the help center below.\n\n";
    body += text::english::getErrorCode (errorCode) + ": " + text::english::getErrorTitle (errorCode);
    return withTranscriptNote (body);
}

void FailureState::enter() const
{
    engine->endWrites();
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    const RunEnd end{RunEnd::Kind::Failed, errorCode, message};
    engine->pages().showStartPage (Pages::ImageStatus::Warning, "Firmware Update Failed", getBody(),
                                   retryState != nullptr ? "Retry" : "Quit");
    pages.runEnded (end);
}

std::unique_ptr<State> FailureState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) == nullptr)
        return nullptr;
    if (retryState != nullptr)
        return retryState->clone();
    engine->pages().quitApplication();
    return nullptr;
}
