/*
 * Prepares the MCU firmware write, shows the version to install, carries the write out and, for
 * the Korvan family, asks the device afterwards what it runs. The image version found by the
 * preparation travels in PrepFinished to the info page and from there into the write state, which
 * compares it with the device's answer. The power check may come between the info page and the
 * write. The info page can stay open for any length of time, so the write task repeats most of the
 * preparation's checks. Each task ends by triggering one event, which transition() turns into the
 * next state.
 */
#include "state/FwUpdateStates.h"

#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "VersionGate.h"
#include "orn/log/Log.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/Engine.h"
#include "state/Failures.h"
#include "state/FwPrepStates.h"
#include "state/PollSteps.h"
#include "state/PowerStates.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/Subprocess.h"

namespace
{

// The first check that fails decides the event, so the order sets which cause the owner sees. The
// result is never null.
std::unique_ptr<Event> prepareFwUpdate (const RunContext& run)
{
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    // Empty while the run has no model. The checks below dereference it, so this test has to come
    // before them.
    const auto device = run.device();
    if (! device)
    {
        ORN_LOG_ERROR ("Cannot proceed: device model not identified");
        return std::make_unique<Failed> (failure::firmwareModelNotIdentified());
    }
    if (! flow::mcuFilesSound (device->model))
        return std::make_unique<Failed> (failure::filesDamaged());
    // Comes before the look for another model: if the run's device is not listed while another
    // model is in DFU mode, the failure says that the device is not listed.
    if (! dfu::isDevicePresent (*device))
        return std::make_unique<Failed> (failure::dfuDeviceNotListed());
    // The run's own model is passed in, so that the device about to be written does not count as
    // the other one.
    if (flow::otherModelInDfuMode (device->model) != nullptr)
        return std::make_unique<WrongModelDetected>();
    // The version is required, not just shown: the write state later compares it with what the
    // device reports.
    if (auto version = dfu::getVersionInfo (device->model))
        return std::make_unique<PrepFinished> (std::move (*version));
    return std::make_unique<Failed> (failure::imageVersionUnknown());
}

/** Waits for a Korvan to come back in normal mode after the write and asks it for its MCU version: the evidence
    that the image took. No event when it does not come back in time (only a WARN line). */
std::unique_ptr<Event> readBackVersion (const product::Device& device, const std::string& imageVersion)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The device is back a moment after the write ends: it is looked for every 50 ms in its first second, then
    // at pauses that grow up to the longest.
    flow::PollSteps pauses (std::chrono::milliseconds (50), std::chrono::milliseconds (1000),
                            settings::seams().verifyPause);
    // With a verifyPause of at least 168 ms, the pauses are twenty times 50 ms, which add up to
    // the fine time of 1000 ms, then 75, 112 and 168 ms, and so on up to verifyPause. The time the
    // queries themselves take counts towards verifyLimit but not towards the fine time.
    for (;;)
    {
        // A query without a value does not end the wait, since the device may still be restarting;
        // it is asked again after the next pause.
        if (const auto reported = cdc::getMcuVersionOfReturningDevice (device); reported.hasValue())
        {
            const auto& version = reported.value();
            const auto order = version_gate::compare (imageVersion, version);
            // Equal text matches even where compare() can give no order, and differing text still
            // matches where compare() finds the versions equal. Differing text without an order
            // counts as a mismatch.
            const bool matches = version == imageVersion || (order && *order == 0);
            if (matches)
                ORN_LOG_INFO ("MCU version after the update = {}", version);
            else
                ORN_LOG_ERROR ("MCU reports version {} after the update, not the written {}", version, imageVersion);
            // A mismatch is sent as an event too, so that transition() can tell it from a device
            // that gave no answer.
            return std::make_unique<VersionReadBack> (version, matches);
        }
        // The limit is tested first, so no pause is spent once time is up. A pause cut short
        // because the program is exiting ends the wait in the same way.
        if (Clock::now() - start >= settings::seams().verifyLimit || ! subprocess::pauseUnlessExiting (pauses.next()))
            break;
    }
    ORN_LOG_WARN ("MCU version could not be confirmed: the device did not come back in normal mode");
    // Null means unconfirmed, not failed: the caller then reports the write as finished.
    return nullptr;
}

} // namespace

void PrepareUpdateFwState::enter() const
{
    engine->pages().showCheckPage ("Checking the firmware ...");
    auto* host = engine;
    // The run's context is read inside the task, when it runs, and not when the page is shown.
    host->addTask ([host] { host->triggerWith (prepareFwUpdate (host->context())); });
}

std::unique_ptr<State> PrepareUpdateFwState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateFwState> (engine));
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<WrongModelState> (engine);
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure);
    if (const auto* prepared = dynamic_cast<const PrepFinished*> (&event))
        return std::make_unique<WaitUpdateFwState> (engine, prepared->versionInfo);
    return nullptr;
}

void WaitUpdateFwState::enter() const
{
    engine->pages().showInfoPage (versionInfo, "Update Firmware");
}

std::unique_ptr<State> WaitUpdateFwState::transition (const Event& event) const
{
    // The write state is built here with the version just shown, and beforeWrite() decides whether
    // it is entered at once or after the power check.
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return flow::beforeWrite (engine, std::make_unique<UpdateFwState> (engine, versionInfo));
    return nullptr;
}

void UpdateFwState::enter() const
{
    // Announced before the task makes its checks, so an outcome where nothing was written can
    // still follow.
    engine->pages().writeStarting (Pages::Write::Firmware);
    engine->pages().showUpdatePage ("Updating the firmware ...",
                                    text::english::getFwInstallDescription (engine->context().model()));

    auto* host = engine;
    // The version is copied into the task, which therefore needs nothing from this state object.
    // Each check that fails triggers its event and returns, so the write below is reached only
    // when all of them pass.
    host->addTask (
        [host, image = versionInfo]
        {
            // Looked at again because devices may have been plugged in or swapped since the
            // preparation.
            if (flow::severalDevicesAttached())
            {
                host->triggerWith (std::make_unique<SeveralDevicesAttached>());
                return;
            }
            // The run's device, as its preparation found it; without a model nothing is written.
            const auto device = host->context().device();
            if (! device)
            {
                // Here a missing model leads to the wrong-model page, while the preparation
                // reports it as a failure.
                host->triggerWith (std::make_unique<WrongModelDetected>());
                return;
            }
            if (! flow::mcuFilesSound (device->model))
            {
                host->triggerWith (std::make_unique<Failed> (failure::filesDamaged()));
                return;
            }
            if (flow::otherModelInDfuMode (device->model) != nullptr)
            {
                host->triggerWith (std::make_unique<WrongModelDetected>());
                return;
            }
            // A returned value means that the write failed, and it carries the message for the
            // failure page; an empty one means success.
            if (auto failed = dfu::updateFirmware (*device, flow::progressTo (host)))
            {
                host->triggerWith (
                    std::make_unique<Failed> (failure::firmwareWriteFailed (std::move (failed->message))));
                return;
            }
            // Other models go straight to TaskFinished. So does a Korvan that does not answer in
            // time, as its readBack is null.
            if (device->model.isKorvanFamily())
                if (auto readBack = readBackVersion (*device, image))
                {
                    host->triggerWith (std::move (readBack));
                    return;
                }
            host->triggerWith (std::make_unique<TaskFinished>());
        });
}

std::unique_ptr<State> UpdateFwState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateFwState> (engine));
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<WrongModelState> (engine);
    // The info page with the same version is handed along, unlike in the preparation, so the way
    // back from a failed write need not repeat the preparation.
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure, std::make_unique<WaitUpdateFwState> (engine, versionInfo));
    if (const auto* readBack = dynamic_cast<const VersionReadBack*> (&event))
    {
        // The finish page gets the version the device reported, not the one read from the image.
        if (readBack->matchesImage)
            return std::make_unique<FinishState> (engine, readBack->version);
        // The device is back in normal mode: the update starts again from the firmware half's first page.
        return failurePage (engine, failure::firmwareNotTaken());
    }
    // The write went through but no version was read back, so the finish page is given none.
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<FinishState> (engine);
    return nullptr;
}
