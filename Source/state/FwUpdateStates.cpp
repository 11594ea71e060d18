#include "state/FwUpdateStates.h"

#include "MainComponent.h"
#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "state/CompleteStates.h"
#include "state/FwPrepStates.h"
#include "state/TaskSupport.h"
#include "wrapper/DfuWrapper.h"

namespace
{

std::unique_ptr<PrepFinished> prepareFwUpdate()
{
    if (! product::isDetected() && getProductConfig().isKorvanFamily())
    {
        flow::detectByBtAudio();
    }
    if (! product::isDetected())
    {
        ORN_LOG_ERROR ("Cannot proceed: device model not identified");
        return std::make_unique<PrepFinished> (std::nullopt);
    }
    if (dfu::isDevicePresent())
        return std::make_unique<PrepFinished> (dfu::getVersionInfo());
    return std::make_unique<PrepFinished> (std::nullopt);
}

} // namespace

namespace text::english
{
std::string getFwInstallDescription()
{
    return "Please do not disconnect the USB-C cable, or turn off " + getProductConfig().displayName +
           " or PC/Mac during the update process.";
}
} // namespace text::english

void PrepareUpdateFwState::enter() const
{
    mainComponent->showCheckPage ("Checking the firmware ...");
    auto* host = mainComponent;
    host->addTask ([host] { host->triggerWith (prepareFwUpdate()); });
}

std::unique_ptr<State> PrepareUpdateFwState::transition (const Event& event) const
{
    const auto* prepared = dynamic_cast<const PrepFinished*> (&event);
    if (prepared == nullptr)
        return nullptr;
    if (prepared->versionInfo)
        return std::make_unique<WaitUpdateFwState> (mainComponent, *prepared->versionInfo);

    mainComponent->popupMessage ("Cannot detect the device!", 5000);
    return std::make_unique<FailureState> (mainComponent, std::make_unique<StartUpdateFwState> (mainComponent),
                                           ErrorCode::DfuDeviceNotDetected, "");
}

void WaitUpdateFwState::enter() const
{
    mainComponent->showInfoPage (versionInfo, "Update Firmware");
}

std::unique_ptr<State> WaitUpdateFwState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<UpdateFwState> (mainComponent, versionInfo);
    return nullptr;
}

void UpdateFwState::enter() const
{
    mainComponent->showUpdatePage ("Updating the firmware ...", text::english::getFwInstallDescription());

    auto* host = mainComponent;
    juce::Component::SafePointer<MainComponent> safeHost (host);
    host->addTask (
        [host, safeHost]
        {
            std::string error;
            const bool ok = dfu::updateFirmware (flow::progressTo (safeHost), &error);
            host->triggerWith (std::make_unique<TaskFinished> (ok, std::move (error)));
        });
}

std::unique_ptr<State> UpdateFwState::transition (const Event& event) const
{
    const auto* finished = dynamic_cast<const TaskFinished*> (&event);
    if (finished == nullptr)
        return nullptr;
    if (finished->success)
        return std::make_unique<FinishState> (mainComponent);

    mainComponent->popupMessage ("Failed to update firmware!", 5000);
    return std::make_unique<FailureState> (mainComponent,
                                           std::make_unique<WaitUpdateFwState> (mainComponent, versionInfo),
                                           ErrorCode::FirmwareUpdateFailed, finished->message);
}
