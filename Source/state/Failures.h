#pragma once

// The failures a run can end on, one for each cause, each with the page it ends on.

#include <string>

#include "Failure.h"

namespace failure
{

// The wireless module half's preparation: E001, the connect hint, Retry on the connect page.
/** No supported model shows itself in normal mode (Korvan or Lumet). */
Failure modelNotIdentified();
/** The ESP tool did not reach the wireless module on its port, or no port was found. */
Failure moduleNotFound();
/** The module answered, but the bundled module firmware has no version file to show. */
Failure moduleVersionUnknown();
/** A device waits in update mode, but the bundled MCU firmware has no version file to show. */
Failure recoveryVersionUnknown();

// The firmware half's checks, Retry on the firmware half's first page.
/** E002: no command port of the device. */
Failure commandPortNotFound();
/** E002: the MCU did not tell its version over the command port. */
Failure mcuVersionUnanswered();
/** E005 with the connect hint: neither the wireless module nor a DFU-mode device is on the bus: switched off. */
Failure deviceSwitchedOff();
/** E005 with the connect hint: the device is on, but no DFU-mode device appeared in time (or the wait was
    stopped). */
Failure dfuDeviceNeverAppeared();
/** E005 without hint: the firmware half's preparation has no model identified. */
Failure firmwareModelNotIdentified();
/** E005 without hint: the DFU tool never listed the device. */
Failure dfuDeviceNotListed();
/** E005 without hint: the bundled MCU firmware has no version file to show. */
Failure imageVersionUnknown();
/** E004: the DFU driver could not be installed (on Linux: the device node refuses this user). */
Failure driverInstallFailed();
/** E004: this computer does not let the updater open the device's ports; hint names the fix. retry: the half
    that ran the check. */
Failure deviceAccessDenied (std::string hint, Failure::Retry retry);
/** E009: the ESP tool cannot be used; hint names what was found or is the launcher's own words. */
Failure esptoolUnusable (std::string hint);

// The writes.
/** E003: the wireless module write failed; message: the flashing program's classified output. */
Failure moduleWriteFailed (std::string message);
/** E006: the MCU write failed; message as for moduleWriteFailed. */
Failure firmwareWriteFailed (std::string message);
/** E006: after the write the device reports another version than the image's (the old firmware still runs). */
Failure firmwareNotTaken();

// Quit only.
/** E007: the device's MCU firmware is newer than the bundled image. */
Failure downgrade();
/** E008: a bundled firmware file or flashing program is missing or not the one the build bundled. */
Failure filesDamaged();

} // namespace failure
