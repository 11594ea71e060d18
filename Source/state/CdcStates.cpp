#include "state/CdcStates.h"

#include "MainComponent.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "state/CompleteStates.h"
#include "state/FwPrepStates.h"
#include "state/SetupCheck.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

std::unique_ptr<Event> detectDevice()
{
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    // Identified again before anything is sent: the device attached now must be the model this run prepared.
    const auto* attached = flow::observeBtAudioModel();
    if (! product::isDetected())
    {
        flow::detectByBtAudio();
    }
    if (const auto hub = usb::getBtAudioHubId (product::kMakerVendorId))
        cdc::setAnchorHubId (*hub);

    if (! cdc::getDeviceProductId())
    {
        if (product::isDetected() && flow::activeModelInUpdateMode())
        {
            ORN_LOG_INFO ("CDC: {} is already in firmware update mode", getProductConfig().displayName);
            return std::make_unique<AlreadyInUpdateMode>();
        }
        ORN_LOG_WARN ("CDC: no device found");
        return std::make_unique<TaskFinished> (false);
    }
    if (! product::isDetected())
    {
        ORN_LOG_WARN ("CDC: product not identified by BT Audio anchor");
        return std::make_unique<WrongModelDetected>();
    }

    const auto& config = getProductConfig();
    if (attached != &config)
    {
        ORN_LOG_WARN ("CDC: attached device is {}, not the {} this run updates",
                      attached != nullptr ? attached->displayName : std::string ("not identified"), config.displayName);
        return std::make_unique<WrongModelDetected>();
    }
    ORN_LOG_INFO ("CDC: updating {} ({})", config.displayName, config.slug);
    if (auto problem = setup_check::beforeDfuCommand())
        return problem;

    if (! flow::mcuFilesSound())
        return std::make_unique<FilesDamaged>();

    const auto mcuVersion = cdc::getMcuVersion();
    if (! mcuVersion.hasValue())
    {
        ORN_LOG_WARN ("CDC: failed to query MCU version");
        return std::make_unique<TaskFinished> (false);
    }
    ORN_LOG_INFO ("CDC: MCU version = {}", mcuVersion.value());

    // The downgrade guard once more, with the version just read: whatever the first half could or could not read,
    // an older image is never written and the device is not switched to update mode for it.
    if (flow::isDowngrade (dfu::getVersionInfo(), mcuVersion.value()))
    {
        ORN_LOG_WARN ("MCU downgrade detected; aborting before entering firmware update mode");
        return std::make_unique<DowngradeDetected>();
    }

    const auto espVersion = cdc::getEspVersion();
    if (espVersion.hasValue())
        ORN_LOG_INFO ("CDC: ESP version = {}", espVersion.value());
    else
        ORN_LOG_WARN ("CDC: failed to query ESP version");

    return std::make_unique<TaskFinished> (true);
}

std::unique_ptr<Event> enterDfu()
{
    // Another device may have been plugged in since the detection: the command goes to none of them.
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    if (cdc::enterDfuMode())
    {
        ORN_LOG_ERROR ("CDC: enterDfuMode failed");
        return std::make_unique<TaskFinished> (false);
    }
    // The device leaves the bus and comes back in DFU mode; look for it only after this pause.
    subprocess::pauseUnlessExiting (settings::seams().afterDfuCommand);
    return std::make_unique<TaskFinished> (true);
}

} // namespace

void DeviceDetectState::enter() const
{
    mainComponent->showCheckPage ("Detecting device ...");
    auto* host = mainComponent;
    host->addTask ([host] { host->triggerWith (detectDevice()); });
}

std::unique_ptr<State> DeviceDetectState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (mainComponent,
                                                      std::make_unique<StartUpdateFwState> (mainComponent));
    if (const auto* problem = dynamic_cast<const SetupProblem*> (&event))
        return problem->failurePage (mainComponent, std::make_unique<StartUpdateFwState> (mainComponent));
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<WrongModelState> (mainComponent);
    if (dynamic_cast<const AlreadyInUpdateMode*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (mainComponent);
    if (dynamic_cast<const DowngradeDetected*> (&event) != nullptr)
        return std::make_unique<FailureState> (mainComponent, nullptr, ErrorCode::FirmwareNewerThanUpdater, "");
    if (dynamic_cast<const FilesDamaged*> (&event) != nullptr)
        return makeFilesDamagedFailure (mainComponent);

    const auto* finished = dynamic_cast<const TaskFinished*> (&event);
    if (finished == nullptr)
        return nullptr;
    if (finished->success)
        return std::make_unique<EnterDfuState> (mainComponent);

    mainComponent->popupMessage ("Cannot detect the device via USB!", 5000);
    return std::make_unique<FailureState> (mainComponent, std::make_unique<StartUpdateFwState> (mainComponent),
                                           ErrorCode::DeviceNotDetected, text::english::kConnectHint);
}

void EnterDfuState::enter() const
{
    mainComponent->showCheckPage ("Entering firmware update mode ...");
    auto* host = mainComponent;
    host->addTask ([host] { host->triggerWith (enterDfu()); });
}

std::unique_ptr<State> EnterDfuState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (mainComponent,
                                                      std::make_unique<StartUpdateFwState> (mainComponent));
    const auto* finished = dynamic_cast<const TaskFinished*> (&event);
    if (finished == nullptr)
        return nullptr;
    if (finished->success)
        return std::make_unique<CheckUsbDriverState> (mainComponent);

    mainComponent->popupMessage ("Failed to automatically enter firmware update mode!", 5000);
    return std::make_unique<ManualDfuState> (mainComponent);
}

void ManualDfuState::enter() const
{
    // Shown at once, and again with the model's pictures and name once the model is identified.
    auto* host = mainComponent;
    const auto showPage = [host]
    {
        host->reloadProductImages();
        host->showStartPage (MainComponent::ImageStatus::Repair, "Enter Firmware Update Mode",
                             text::english::getManualDfuDescription(), "Next");
    };
    showPage();
    host->detectAndRefreshConnectPage (showPage);
}

std::unique_ptr<State> ManualDfuState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (mainComponent);
    return nullptr;
}

void WrongModelState::enter() const
{
    mainComponent->endWrites();
    mainComponent->showStartPage (MainComponent::ImageStatus::Warning, "Unsupported Device",
                                  text::english::getWrongModelDescription(), "Retry");
}

std::unique_ptr<State> WrongModelState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<StartUpdateFwState> (mainComponent);
    return nullptr;
}

SeveralDevicesState::SeveralDevicesState (MainComponent* host, std::unique_ptr<State> retry)
    : State (host), retryState (std::move (retry))
{
}

SeveralDevicesState::SeveralDevicesState (const SeveralDevicesState& other)
    : State (other), retryState (other.retryState->clone())
{
}

std::unique_ptr<State> SeveralDevicesState::clone() const
{
    return std::make_unique<SeveralDevicesState> (*this);
}

void SeveralDevicesState::enter() const
{
    mainComponent->showStartPage (MainComponent::ImageStatus::Warning, text::english::kSeveralDevicesTitle,
                                  text::english::kSeveralDevicesText, "Retry");
}

std::unique_ptr<State> SeveralDevicesState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return retryState->clone();
    return nullptr;
}
