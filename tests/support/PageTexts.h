#pragma once

// Texts of the failure page that many tests expect, written out once as literals: never taken from the states
// that show them.

namespace testing_support
{

/** The hint of the failure pages that ask the user to check power and cable. */
inline constexpr const char* kConnectHint =
    "Make sure the device is powered on and connected to this computer with a USB cable, then try again.";

/** The sentence every failure page shows before its error code. */
inline constexpr const char* kTrySentence =
    "Please try again. If the error persists, please contact our support team from the help center below.";

/** The hint of the page for damaged firmware files of the updater. */
inline constexpr const char* kReinstallHint =
    "The firmware files inside this updater are damaged or missing, so nothing was written to your device. Please "
    "reinstall the Korvan Firmware Updater.";

} // namespace testing_support
