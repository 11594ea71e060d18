/*
 * Maps each cause of a failed run to the Failure shown for it: error code, hint, toast and where
 * "Retry" leads. Causes that look alike to the owner share one of the four helpers in the unnamed
 * namespace, while callers still name the exact cause. The states' tasks send the result in a
 * Failed event, and the receiving transition passes it to failurePage.
 */
#include "state/Failures.h"

#include "state/Texts.h"
#include "wrapper/DeviceAccess.h"

namespace
{

using Retry = Failure::Retry;

constexpr const char* kCannotDetect = "Cannot detect the device!";

/** The module half's preparation found no device to update. */
Failure moduleHalfNotDetected()
{
    // The order is code, hint, toast, retry. Hint and toast are both text, so mind which is which.
    return {ErrorCode::WirelessModuleNotDetected, text::english::kConnectHint, kCannotDetect, Retry::moduleHalf};
}

/** The command port half of the firmware update found no device to switch. */
Failure commandPortHalfNotDetected()
{
    // Retry::firmwareHalf leads to StartUpdateFwState, so a retry does not go back through the
    // module half.
    return {ErrorCode::DeviceNotDetected, text::english::kConnectHint, "Cannot detect the device via USB!",
            Retry::firmwareHalf};
}

/** The driver check found no DFU-mode device. */
Failure driverCheckNotDetected()
{
    return {ErrorCode::DfuDeviceNotDetected, text::english::kConnectHint, kCannotDetect, Retry::firmwareHalf};
}

/** The firmware half's preparation has nothing to write to. */
Failure firmwarePreparationNotDetected()
{
    return {ErrorCode::DfuDeviceNotDetected, "", kCannotDetect, Retry::firmwareHalf};
}

} // namespace

namespace failure
{

Failure modelNotIdentified()
{
    return moduleHalfNotDetected();
}

Failure moduleNotFound()
{
    return moduleHalfNotDetected();
}

Failure moduleVersionUnknown()
{
    return moduleHalfNotDetected();
}

Failure recoveryVersionUnknown()
{
    return moduleHalfNotDetected();
}

Failure commandPortNotFound()
{
    return commandPortHalfNotDetected();
}

// The command port was found but gave no version; the owner sees the same page as when no port is
// found.
Failure mcuVersionUnanswered()
{
    return commandPortHalfNotDetected();
}

Failure deviceSwitchedOff()
{
    return driverCheckNotDetected();
}

Failure dfuDeviceNeverAppeared()
{
    return driverCheckNotDetected();
}

Failure firmwareModelNotIdentified()
{
    return firmwarePreparationNotDetected();
}

Failure dfuDeviceNotListed()
{
    return firmwarePreparationNotDetected();
}

Failure imageVersionUnknown()
{
    return firmwarePreparationNotDetected();
}

Failure driverInstallFailed()
{
    return {ErrorCode::UsbDriverInstallFailed, device_access::installFailureHint(), "Failed to install USB driver!",
            Retry::firmwareHalf};
}

// Shares its error code with driverInstallFailed, so hint and toast tell the two apart. The caller
// chooses the half that "Retry" restarts.
Failure deviceAccessDenied (std::string hint, Failure::Retry retry)
{
    return {ErrorCode::UsbDriverInstallFailed, std::move (hint), "Cannot open the device!", retry};
}

Failure esptoolUnusable (std::string hint)
{
    return {ErrorCode::EsptoolUnusable, std::move (hint), "Cannot use esptool!", Retry::moduleHalf};
}

Failure moduleWriteFailed (std::string message)
{
    // The tool's message becomes the page's hint. Retry::sameWrite obliges the caller to give
    // failurePage a writeAgain state.
    return {ErrorCode::WirelessModuleUpdateFailed, std::move (message), "Failed to update wireless module!",
            Retry::sameWrite};
}

Failure firmwareWriteFailed (std::string message)
{
    return {ErrorCode::FirmwareUpdateFailed, std::move (message), "Failed to update firmware!", Retry::sameWrite};
}

Failure firmwareNotTaken()
{
    // Same code and toast as firmwareWriteFailed, but "Retry" restarts the firmware half instead
    // of returning to the failed write's info page.
    return {ErrorCode::FirmwareUpdateFailed, text::english::kOldFirmwareHint, "Failed to update firmware!",
            Retry::firmwareHalf};
}

Failure downgrade()
{
    // The empty toast means no popup, and Retry::none leaves only "Quit".
    return {ErrorCode::FirmwareNewerThanUpdater, "", "", Retry::none};
}

Failure filesDamaged()
{
    return {ErrorCode::InstallationDamaged, text::english::kReinstallHint, "The updater's files are damaged!",
            Retry::none};
}

} // namespace failure
