#include "state/CoreStates.h"

#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/Engine.h"
#include "state/Failures.h"
#include "state/FwPrepStates.h"
#include "state/PowerStates.h"
#include "state/SetupCheck.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

std::optional<std::string> getEspPortWithRetry (const product::Device& device)
{
    for (int attempt = 1; attempt <= flow::kPortAttempts; ++attempt)
    {
        if (auto port = cdc::getEspPort (device))
            return port;
        if (attempt == flow::kPortAttempts)
            break;
        ORN_LOG_INFO ("getEspPort retry {}/{} (CDC enumeration race)", attempt, flow::kPortAttempts);
        if (! subprocess::pauseUnlessExiting (settings::seams().espPortRetryPause))
            break;
    }
    return std::nullopt;
}

/** The module's port of the device: below its hub, found by its command port (Korvan) or its audio function's hub
    (Lumet). */
std::optional<std::string> findModulePort (const product::Device& device)
{
    return device.model.isKorvanFamily() ? getEspPortWithRetry (device) : cdc::getLumetEspPort (device.hubId);
}

std::unique_ptr<Event> prepareCoreUpdate (RunContext& run)
{
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    // Every preparation is a new start: the device attached now decides the model, not an earlier attempt's.
    const auto identified = flow::startAnew (run);
    if (! identified)
    {
        ORN_LOG_ERROR ("Cannot proceed with ESP32 update: device model not identified");
        return std::make_unique<Failed> (failure::modelNotIdentified());
    }
    // The hub is the identified device's: the ports, the write and the version read back after it are about this
    // device only, even when another device of the model is plugged in meanwhile.
    const product::Device device{*identified->model, identified->hubId()};
    const auto& model = device.model;

    // Nothing in normal mode, but one model's MCU waits in update mode: its firmware is written again.
    if (identified->mode == identify::Mode::updateMode)
    {
        if (! flow::mcuFilesSound (model))
            return std::make_unique<Failed> (failure::filesDamaged());
        const auto version = dfu::getVersionInfo (model);
        if (! version)
            return std::make_unique<Failed> (failure::recoveryVersionUnknown());
        ORN_LOG_WARN ("{} is in firmware update mode: its MCU version cannot be read there, so the bundled {} is "
                      "written without the downgrade check; the wireless module is left as it is",
                      model.displayName, *version);
        run.setModuleSkipped (true);
        return std::make_unique<FoundInUpdateMode> (*version);
    }

    const auto probeModule = [&device] (const std::optional<std::string>& port) -> std::unique_ptr<Event>
    {
        if (auto problem = setup_check::beforeModuleUpdate (device, port))
            return std::make_unique<Failed> (std::move (*problem));
        if (! esp::isDevicePresent (device.model, port))
            return std::make_unique<Failed> (failure::moduleNotFound());
        if (auto version = esp::getVersionInfo (device.model))
            return std::make_unique<PrepFinished> (std::move (*version));
        return std::make_unique<Failed> (failure::moduleVersionUnknown());
    };

    if (! flow::moduleFilesSound (model) || ! flow::mcuFilesSound (model))
        return std::make_unique<Failed> (failure::filesDamaged());
    if (! model.isKorvanFamily())
        return probeModule (findModulePort (device));

    // A port the updater may not open would only make the version queries below wait out their retries.
    if (auto problem = setup_check::beforeDfuCommand (device, Failure::Retry::moduleHalf))
        return std::make_unique<Failed> (std::move (*problem));
    // A command port that has only just appeared may not answer the first query: a late answer is not a
    // missing version, so the query is repeated as long as the module's port would be searched for.
    const auto deviceVersion = flow::getMcuVersionWithRetry (device);
    const auto imageVersion = dfu::getVersionInfo (model);
    if (flow::isDowngrade (imageVersion,
                           deviceVersion.hasValue() ? std::optional (deviceVersion.value()) : std::nullopt))
    {
        ORN_LOG_WARN ("MCU downgrade detected; aborting before ESP32 update");
        return std::make_unique<Failed> (failure::downgrade());
    }
    return probeModule (findModulePort (device));
}

} // namespace

void StartUpdateCoreState::enter() const
{
    // Shown at once, and again with the model's picture and name once the model is identified.
    auto* host = engine;
    const auto showPage = [host]
    {
        host->pages().showStartPage (Pages::ImageStatus::Connect, "",
                                     text::english::getCoreUpdateDescription (host->context().model()), "Next");
    };
    showPage();
    host->pages().identifyAndRefreshConnectPage (true, showPage);
    // With several devices attached the owner is asked to leave one before pressing anything.
    host->addTask (
        [host]
        {
            if (flow::severalDevicesAttached())
                host->triggerWith (std::make_unique<SeveralDevicesAttached>());
        });
}

std::unique_ptr<State> StartUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, clone());
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateCoreState> (engine);
    return nullptr;
}

void PrepareUpdateCoreState::enter() const
{
    // A new start (a device swapped during the run): its writes begin anew.
    engine->endWrites();
    engine->pages().showCheckPage ("Checking the Wireless Module ...");
    auto* host = engine;
    host->addTask ([host] { host->triggerWith (prepareCoreUpdate (host->context())); });
}

std::unique_ptr<State> PrepareUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateCoreState> (engine));
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure);
    if (const auto* found = dynamic_cast<const FoundInUpdateMode*> (&event))
        return std::make_unique<RecoverFirmwareState> (engine, found->versionInfo);
    if (const auto* prepared = dynamic_cast<const PrepFinished*> (&event))
        return std::make_unique<WaitUpdateCoreState> (engine, prepared->versionInfo);
    return nullptr;
}

void WaitUpdateCoreState::enter() const
{
    engine->pages().showInfoPage (versionInfo, "Update Wireless Module");
}

std::unique_ptr<State> WaitUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return flow::beforeWrite (engine, std::make_unique<UpdateCoreState> (engine, versionInfo));
    return nullptr;
}

void UpdateCoreState::enter() const
{
    engine->pages().writeStarting (Pages::Write::Module);
    engine->pages().showUpdatePage ("Updating the Wireless Module ...",
                                    text::english::getCoreInstallDescription (engine->context().model()));

    auto* host = engine;
    host->addTask (
        [host]
        {
            if (flow::severalDevicesAttached())
            {
                host->triggerWith (std::make_unique<SeveralDevicesAttached>());
                return;
            }
            // The device may have been swapped since the preparation (a Retry after a failed write): the module
            // is written only when the attached device is still the model whose images were prepared.
            const auto prepared = host->context().device();
            const auto* attached = flow::attachedModel();
            if (! prepared || attached != &prepared->model)
            {
                ORN_LOG_WARN ("Attached device is {}, not the prepared {}; preparing again",
                              attached != nullptr ? attached->displayName : std::string ("not identified"),
                              prepared ? prepared->model.displayName : std::string ("not identified"));
                host->triggerWith (std::make_unique<WrongModelDetected>());
                return;
            }
            if (! flow::moduleFilesSound (prepared->model))
            {
                host->triggerWith (std::make_unique<Failed> (failure::filesDamaged()));
                return;
            }
            const auto port = findModulePort (*prepared);
            if (auto failed =
                    esp::updateFirmware (prepared->model, port, flow::progressTo (host), flow::retryNoticeTo (host)))
                host->triggerWith (std::make_unique<Failed> (failure::moduleWriteFailed (std::move (failed->message))));
            else
                host->triggerWith (std::make_unique<TaskFinished>());
        });
}

std::unique_ptr<State> UpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateCoreState> (engine));
    // Another device than the prepared one: a new start as that device, from its preparation.
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateCoreState> (engine);
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure, std::make_unique<WaitUpdateCoreState> (engine, versionInfo));
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<StartUpdateFwState> (engine);
    return nullptr;
}
