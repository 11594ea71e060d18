/*
 * Takes the MCU update from its start page to the point where the DFU tool can work with the
 * device. A button press leads from a start page to device detection or to the driver check. The
 * driver check and the driver installation run as tasks posted to the engine, and what a task
 * finds travels in the one event it triggers. transition() turns that event into the next state:
 * the driver installation, the preparation of the write, or a page that reports why the update
 * cannot go on.
 */
#include "state/FwPrepStates.h"

#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/Engine.h"
#include "state/Failures.h"
#include "state/FwUpdateStates.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

// Polls the bus until one outcome is settled and returns one event for it, never null. The order
// within a round matters: several attached devices are ruled out first, so that no driver is
// judged while it is unclear which device is meant, and a device with its driver ready wins over
// one that still needs it.
std::unique_ptr<Event> checkUsbDriver()
{
    using Clock = std::chrono::steady_clock;
    const auto& pids = getProductConfig().dfuPids;
    const auto start = Clock::now();

    for (;;)
    {
        if (flow::severalDevicesAttached())
            return std::make_unique<SeveralDevicesAttached>();
        // One DFU id with its driver in place is enough to go on, even if the configured model has
        // further ids.
        for (const auto pid : pids)
        {
            if (usb::allHavingDriver (product::kMakerVendorId, pid))
            {
                ORN_LOG_INFO ("DFU device found with driver installed");
                return std::make_unique<TaskFinished>();
            }
        }
        // Reached only when no id passed the driver check above, so a device found here still
        // needs its driver.
        if (usb::anyDevicePresent (product::kMakerVendorId, pids))
        {
            ORN_LOG_INFO ("DFU device present, needs driver installation");
            return std::make_unique<DriverNeeded>();
        }
        // Asked after the configured model's own ids, so a device with one of those ids has
        // already led to a result.
        if (flow::otherModelInDfuMode() != nullptr)
            return std::make_unique<WrongModelDetected>();
        // The wireless module on the bus is taken as the sign that the device has power, which
        // allows a longer wait for DFU mode. The time counts from the start of the wait, not from
        // when the module was last seen.
        if (! usb::anyDeviceWithVid (product::kEspModuleId.vid) &&
            Clock::now() - start >= settings::seams().poweredOffAfter)
        {
            ORN_LOG_ERROR ("Device not detected: no ESP32 and no DFU device (not powered on)");
            return std::make_unique<Failed> (failure::deviceSwitchedOff());
        }
        if (! subprocess::pauseUnlessExiting (settings::seams().driverCheckPause))
            return std::make_unique<Failed> (failure::dfuDeviceNeverAppeared()); // the window is closing
        // Tested after the looks and the pause, so the bus is looked at once even with a limit of
        // zero.
        if (Clock::now() - start >= settings::seams().dfuDeviceLimit)
            break;
    }

    ORN_LOG_ERROR ("Powered on but no DFU device appeared within the window");
    return std::make_unique<Failed> (failure::dfuDeviceNeverAppeared());
}

} // namespace

void RecoverFirmwareState::enter() const
{
    engine->pages().showStartPage (Pages::ImageStatus::Repair, "Firmware Update Mode",
                                   text::english::getRecoveryDescription (versionInfo), "Next");
}

std::unique_ptr<State> RecoverFirmwareState::transition (const Event& event) const
{
    // The device is already in update mode, so this path goes straight to the driver check,
    // without the detection step of the normal start page.
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<CheckUsbDriverState> (engine);
    return nullptr;
}

void StartUpdateFwState::enter() const
{
    engine->pages().showStartPage (Pages::ImageStatus::Repair, "Update Firmware",
                                   text::english::getFwUpdateDescription(), "Next");
}

std::unique_ptr<State> StartUpdateFwState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) == nullptr)
        return nullptr;
    // The configuration is read at the press, so it is the model known at that moment that picks
    // the path.
    if (getProductConfig().isKorvanFamily())
        return std::make_unique<DeviceDetectState> (engine);
    return std::make_unique<ManualDfuState> (engine);
}

void CheckUsbDriverState::enter() const
{
    engine->pages().showCheckPage ("Checking the USB driver ...");
    // The task captures the engine pointer and not this, so it does not need this state object to
    // exist when it runs.
    auto* host = engine;
    host->addTask ([host] { host->triggerWith (checkUsbDriver()); });
}

std::unique_ptr<State> CheckUsbDriverState::transition (const Event& event) const
{
    // The state is handed a fresh start page of the firmware half, also when the run came in
    // through RecoverFirmwareState.
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateFwState> (engine));
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<WrongModelState> (engine);
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure);
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateFwState> (engine);
    if (dynamic_cast<const DriverNeeded*> (&event) != nullptr)
        return std::make_unique<InstallUsbDriverState> (engine);
    return nullptr;
}

void InstallUsbDriverState::enter() const
{
    engine->pages().showCheckPage ("Installing the USB driver ...");
    auto* host = engine;
    host->addTask (
        [host]
        {
            if (usb::installDriverForAll (product::kMakerVendorId, getProductConfig().dfuPids))
                host->triggerWith (std::make_unique<TaskFinished>());
            else
                host->triggerWith (std::make_unique<Failed> (failure::driverInstallFailed()));
        });
}

std::unique_ptr<State> InstallUsbDriverState::transition (const Event& event) const
{
    if (const auto* failed = dynamic_cast<const Failed*> (&event))
        return failurePage (engine, failed->failure);
    // A successful installation is not followed by a second driver check: the preparation asks
    // next whether the DFU tool lists the device.
    if (dynamic_cast<const TaskFinished*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateFwState> (engine);
    return nullptr;
}
