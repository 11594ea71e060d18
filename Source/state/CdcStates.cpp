#include "state/CdcStates.h"

#include "Identification.h"
#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "state/CompleteStates.h"
#include "state/Engine.h"
#include "state/Failures.h"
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

std::unique_ptr<Event> detectDevice (RunContext& run)
{
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    // Identified again before anything is sent: the device attached now must be the model this run prepared. Its
    // Bluetooth-audio function's hub is the one whose command port is used from now on.
    const auto now = identify::identifyAttached();
    const bool showsBtAudio = now && now->mode == identify::Mode::btAudio;
    const auto* attached = showsBtAudio ? now->model : nullptr;
    if (showsBtAudio && ! now->hubId().empty())
    {
        usb::logHubOf (now->function, "BT Audio device");
        run.setHubId (now->hubId());
    }

    // The run's model, decided when the run started; without one (nothing was identified then) the command port
    // is looked for under the family's ids, so that a device already in update mode or none at all is told apart
    // from a device that is not the model.
    const auto* model = run.model();
    if (! cdc::getDeviceProductId (model != nullptr ? *model : product::getDefaultConfig()))
    {
        if (model != nullptr && flow::modelInUpdateMode (*model))
        {
            ORN_LOG_INFO ("CDC: {} is already in firmware update mode", model->displayName);
            return std::make_unique<AlreadyInUpdateMode>();
        }
        ORN_LOG_WARN ("CDC: no device found");
        return std::make_unique<Failed> (failure::commandPortNotFound());
    }
    if (model == nullptr)
    {
        ORN_LOG_WARN ("CDC: product not identified by BT Audio anchor");
        return std::make_unique<WrongModelDetected>();
    }

    if (attached != model)
    {
        ORN_LOG_WARN ("CDC: attached device is {}, not the {} this run updates",
                      attached != nullptr ? attached->displayName : std::string ("not identified"), model->displayName);
        return std::make_unique<WrongModelDetected>();
    }
    ORN_LOG_INFO ("CDC: updating {} ({})", model->displayName, model->slug);
    const product::Device device{*model, run.hubId()};
    if (auto problem = setup_check::beforeDfuCommand (device, Failure::Retry::firmwareHalf))
        return std::make_unique<Failed> (std::move (*problem));

    if (! flow::mcuFilesSound (*model))
        return std::make_unique<Failed> (failure::filesDamaged());

    const auto mcuVersion = cdc::getMcuVersion (device);
    if (! mcuVersion.hasValue())
    {
        ORN_LOG_WARN ("CDC: failed to query MCU version");
        return std::make_unique<Failed> (failure::mcuVersionUnanswered());
    }
    ORN_LOG_INFO ("CDC: MCU version = {}", mcuVersion.value());

    // The downgrade guard once more, with the version just read: whatever the first half could or could not read,
    // an older image is never written and the device is not switched to update mode for it.
    if (flow::isDowngrade (dfu::getVersionInfo (*model), mcuVersion.value()))
    {
        ORN_LOG_WARN ("MCU downgrade detected; aborting before entering firmware update mode");
        return std::make_unique<Failed> (failure::downgrade());
    }

    const auto espVersion = cdc::getEspVersion (device);
    if (espVersion.hasValue())
        ORN_LOG_INFO ("CDC: ESP version = {}", espVersion.value());
    else
        ORN_LOG_WARN ("CDC: failed to query ESP version");

    return std::make_unique<TaskFinished>();
}

std::unique_ptr<Event> enterDfu (const RunContext& run)
{
    // Another device may have been plugged in since the detection: the command goes to none of them.
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    const auto device = run.device();
    const bool delivered = device && ! cdc::enterDfuMode (*device).has_value();
    if (! delivered)
    {
        ORN_LOG_ERROR ("CDC: enterDfuMode failed");
        return std::make_unique<DfuCommandNotDelivered>();
    }
    // The device leaves the bus and comes back in DFU mode; look for it only after this pause.
    subprocess::pauseUnlessExiting (settings::seams().afterDfuCommand);
    return std::make_unique<TaskFinished>();
}

} // namespace

void DeviceDetectState::enter() const
{
    engine->pages().showCheckPage ("Detecting device ...");
    auto* host = engine;
    host->addTask ([host] { host->triggerWith (detectDevice (host->context())); });
}

std::unique_ptr<State> DeviceDetectState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateFwState> (engine));
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure);
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<WrongModelState> (engine);
    if (dynamic_cast<const AlreadyInUpdateMode*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (engine);
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<EnterDfuState> (engine);
    return nullptr;
}

void EnterDfuState::enter() const
{
    engine->pages().showCheckPage ("Entering firmware update mode ...");
    auto* host = engine;
    host->addTask ([host] { host->triggerWith (enterDfu (host->context())); });
}

std::unique_ptr<State> EnterDfuState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateFwState> (engine));
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (engine);
    if (dynamic_cast<const DfuCommandNotDelivered*> (&event) != nullptr)
    {
        engine->pages().popupMessage ("Failed to automatically enter firmware update mode!", 5000);
        return std::make_unique<ManualDfuState> (engine);
    }
    return nullptr;
}

void ManualDfuState::enter() const
{
    // Shown at once, and again with the model's pictures and name once the model is identified.
    auto* host = engine;
    const auto showPage = [host]
    {
        host->pages().reloadProductImages();
        host->pages().showStartPage (Pages::ImageStatus::Repair, "Enter Firmware Update Mode",
                                     text::english::getManualDfuDescription (host->context().model()), "Next");
    };
    showPage();
    host->pages().ownerActionRequested();
    host->pages().identifyAndRefreshConnectPage (false, showPage);
}

std::unique_ptr<State> ManualDfuState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (engine);
    return nullptr;
}

void WrongModelState::enter() const
{
    engine->endWrites();
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    const auto description = text::english::getWrongModelDescription (engine->context().model());
    pages.showStartPage (Pages::ImageStatus::Warning, "Unsupported Device", description, "Retry");
    pages.runEnded ({RunEnd::Kind::UnsupportedDevice, {}, description});
}

std::unique_ptr<State> WrongModelState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<StartUpdateFwState> (engine);
    return nullptr;
}

SeveralDevicesState::SeveralDevicesState (Engine* host, std::unique_ptr<State> retry)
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
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    engine->pages().showStartPage (Pages::ImageStatus::Warning, text::english::kSeveralDevicesTitle,
                                   text::english::kSeveralDevicesText, "Retry");
    pages.runEnded ({RunEnd::Kind::SeveralDevices, {}, text::english::kSeveralDevicesText});
}

std::unique_ptr<State> SeveralDevicesState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return retryState->clone();
    return nullptr;
}
