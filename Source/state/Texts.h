#pragma once

// The wizard's user texts that name the model or explain a failure, in one place. Texts that contain the model
// name are built from the run's model when asked for: model is null where none is identified yet (the connect page
// before a device is attached, a device that did not identify itself), and the text then names the family (its
// generic row). Fixed page titles, button labels and toasts stay literals where they are shown.

#include <optional>
#include <string>

#include "ProductConfig.h"
#include "state/CompleteStates.h"

namespace text::english
{

// The connect page and the wireless module update.

inline std::string getCoreUpdateDescription (const ProductConfig* model)
{
    const auto& name = product::namedRow (model).displayName;
    return "1. Plug in the power cord and turn on your " + name + ".\n2. Connect your " + name +
           " to this computer using a USB-C cable, then press \"Next.\"";
}

inline std::string getCoreInstallDescription (const ProductConfig* model)
{
    return "Please do not disconnect the USB-C cable, or turn off " + product::namedRow (model).displayName +
           " or PC/Mac during the update process";
}

// The MCU update's preparation.

inline std::string getFwUpdateDescription (const ProductConfig* model)
{
    return "Make sure your " + product::namedRow (model).displayName + " is powered on and connected via USB-C.";
}

inline std::string getRecoveryDescription (const ProductConfig* model, const std::string& version)
{
    return "Your " + product::namedRow (model).displayName +
           " was found in firmware update mode, as an update that did not finish leaves it. Its firmware will be "
           "written again (version " +
           version + "); the wireless module is left as it is.";
}

// Device detection and the way into DFU mode.

inline std::string getManualDfuDescription (const ProductConfig* model)
{
    const auto& config = product::namedRow (model);
    const auto& name = config.displayName;
    if (config.isKorvanFamily())
        return "Power off the " + name +
               ". Then power it on while holding the PAIR button on the rear panel. Keep holding until the Wi-Fi "
               "LED and Bluetooth LED blink white, then release the button and continue to the next step.";
    if (config.imagePrefix == "lumet_bryn")
        return "Hold the power button and pair button of " + name + " until the power button blinks red.";
    return "Hold the power button and pair button of " + name + " until the power LED lights up white.";
}

inline std::string getWrongModelDescription (const ProductConfig* model)
{
    return "The connected device is not a recognized " + product::namedRow (model).displayName +
           " model. Please disconnect and reconnect your device, then try again.";
}

/** The page shown while more than one supported device is attached. */
inline constexpr const char* kSeveralDevicesTitle = "More Than One Device Connected";
inline constexpr const char* kSeveralDevicesText =
    "More than one Korvan or Lumet device is connected to this computer. The updater updates one device at a time "
    "and writes nothing while several are connected. Leave only the device to update connected, unplug the others, "
    "then press \"Retry\".";

// The MCU firmware update.

inline std::string getFwInstallDescription (const ProductConfig* model)
{
    return "Please do not disconnect the USB-C cable, or turn off " + product::namedRow (model).displayName +
           " or PC/Mac during the update process.";
}

// The failure pages: hints shown before the standard text, and the error codes with their titles.

/** The standard hint for failures where the device may simply be unplugged or off. */
inline constexpr const char* kConnectHint =
    "Make sure the device is powered on and connected to this computer with a USB cable, then try again.";

/** The hint of the damaged-installation page. */
inline constexpr const char* kReinstallHint =
    "The firmware files inside this updater are damaged or missing, so nothing was written to your device. "
    "Please reinstall the Korvan Firmware Updater.";

/** The hint when the device, after the write, still reports another firmware version than the one written. */
inline constexpr const char* kOldFirmwareHint =
    "The device still reports its old firmware after the update. Keep it connected and run the firmware update "
    "again.";

/** The hint when the ESP tool is of a version whose command lines and output the updater does not know: names the
    program, the version it told (or that it told none) and the versions the updater needs. */
inline std::string getUnusableEsptoolHint (const std::string& program, const std::optional<std::string>& version)
{
    const std::string found = version ? "is version " + *version : std::string ("did not tell its version when asked");
    return "The esptool program " + program + " " + found +
           ". This updater writes the wireless module with esptool 4.x (4.7 or later) or 5.x, so nothing was written "
           "to your device. Install a supported esptool, or reinstall the Korvan Firmware Updater, then try again.";
}

namespace detail
{
struct ErrorText
{
    const char* code;
    const char* title;
};

inline ErrorText lookUp (ErrorCode code)
{
    switch (code)
    {
        case ErrorCode::WirelessModuleNotDetected: return {"E001", "Cannot detect wireless module"};
        case ErrorCode::DeviceNotDetected: return {"E002", "Cannot detect the device via USB"};
        case ErrorCode::WirelessModuleUpdateFailed: return {"E003", "Failed to update wireless module"};
        case ErrorCode::UsbDriverInstallFailed: return {"E004", "Failed to install USB driver"};
        case ErrorCode::DfuDeviceNotDetected: return {"E005", "Cannot detect DFU device"};
        case ErrorCode::FirmwareUpdateFailed: return {"E006", "Failed to update firmware"};
        case ErrorCode::FirmwareNewerThanUpdater:
            return {"E007", "Device firmware is newer than this updater. Please download the latest Firmware Updater"};
        case ErrorCode::InstallationDamaged: return {"E008", "The updater's files are damaged"};
        case ErrorCode::EsptoolUnusable: return {"E009", "Cannot use esptool"};
    }
    return {"E000", "Unknown error"};
}
} // namespace detail

/** "E001" to "E009", or "E000" for a value outside the table. */
inline std::string getErrorCode (ErrorCode code)
{
    return detail::lookUp (code).code;
}

inline std::string getErrorTitle (ErrorCode code)
{
    return detail::lookUp (code).title;
}

} // namespace text::english
