#pragma once

// The texts the wizard shows, built as the states build them, for the pictures the renderer draws.

#include <string>

#include "ProductConfig.h"

namespace screens
{

inline const std::string kStandardHint =
    "Make sure the device is powered on and connected to this computer with a USB cable, then try again.";
inline const std::string kBusyHint =
    "Another program may be using the device. Close any other app that connects to it (for example the Lumet / "
    "Quillon FX app), unplug and replug the USB cable, then try again. If it keeps happening, restart your "
    "computer and try once more.";
inline const std::string kIncompleteHint =
    "The update did not complete. Keep the device connected with a good data cable (directly, no USB hub), "
    "restart the device, re-enter update mode, and run the update again. If it still fails, restart your "
    "computer; if the problem persists, contact support with the log.";

inline std::string name()
{
    return getProductConfig().displayName;
}

inline std::string coreUpdateDescription()
{
    return "1. Plug in the power cord and turn on your " + name() + ".\n2. Connect your " + name() +
           " to this computer using a USB-C cable, then press \"Next.\"";
}

inline std::string coreInstallDescription()
{
    return "Please do not disconnect the USB-C cable, or turn off " + name() + " or PC/Mac during the update process";
}

inline std::string fwUpdateDescription()
{
    return "Make sure your " + name() + " is powered on and connected via USB-C.";
}

inline std::string fwInstallDescription()
{
    return "Please do not disconnect the USB-C cable, or turn off " + name() + " or PC/Mac during the update process.";
}

inline std::string manualDfuDescription()
{
    const auto& row = getProductConfig();
    if (row.isKorvanFamily())
        return "Power off the " + name() +
               ". Then power it on while holding the PAIR button on the rear panel. Keep holding until the Wi-Fi "
               "LED and Bluetooth LED blink white, then release the button and continue to the next step.";
    if (row.imagePrefix == "lumet_bryn")
        return "Hold the power button and pair button of " + name() + " until the power button blinks red.";
    return "Hold the power button and pair button of " + name() + " until the power LED lights up white.";
}

inline std::string failureBody (const std::string& hint, const std::string& codeLine)
{
    std::string body;
    if (! hint.empty())
        body = hint + "\n\n";
    return body +
           "Please try again. If the error persists, please contact our support team from the help center below.\n\n" +
           codeLine;
}

} // namespace screens
