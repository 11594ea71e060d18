#pragma once

#include <chrono>
#include <functional>

#include "Pages.h"
#include "ProductConfig.h"
#include "state/Engine.h"
#include "state/State.h"
#include "wrapper/CdcWrapper.h"

namespace flow
{

/** How often the first half asks for the port of the wireless module (and for the MCU version). */
inline constexpr int kPortAttempts = 15;

/** Asks the USB layer for the Bluetooth-audio function and detects the model from it. */
void detectByBtAudio();

/** Asks the USB layer for a Lumet audio function and detects the model from it. */
void detectByLumetAudio();

/** The model the attached device shows itself as in normal mode (its Bluetooth-audio function, then its USB-audio
    function), or null. Changes nothing: used to check, before a write, that the device is still the model the
    run prepared for. */
const ProductConfig* observeModel();

/** As observeModel(), through the Bluetooth-audio function only (the Korvan family's command-port half). */
const ProductConfig* observeBtAudioModel();

/** The models whose MCU is on the bus in DFU mode, by their own DFU-mode ids. */
std::vector<const ProductConfig*> observeDfuModels();

/** Where no model shows itself in normal mode: identifies the one model whose MCU is on the bus in DFU mode by its
    own DFU-mode id (never a device of another id, nor one of two models at once). True when it did. */
bool identifyInUpdateMode();

/** Whether this run leaves the wireless module as it is (a device brought back from update mode); a new start
    clears it. */
bool moduleSkipped();
void setModuleSkipped (bool skipped);

/** Whether the active model's MCU is on the bus in DFU mode. */
bool activeModelInUpdateMode();

/** Another model in DFU mode where the active model's own DFU-mode id is not on the bus (a device swapped between
    the two halves of a run), or null. Logs a WARN line naming both when there is one. */
const ProductConfig* otherModelInDfuMode();

/**
 * A new start of the run (the connect page, its Next, a Retry that starts the run again): the model is identified
 * from the device attached now, not kept from an earlier attempt. A change of model is logged.
 */
void identifyAnew();

/** Whether more than one supported device is attached (usb::supportedDevices: any model, normal or update mode; a
    device of another maker does not count). Asked before every step that identifies the device ahead of a write:
    with two attached, the one written might not be the one the owner means. A WARN line names them when so. */
bool severalDevicesAttached();

/** The first half's version read: the MCU version, asked again while the command port settles after plug-in
    (as often, and with the same pauses, as the module's port search). */
orn::Result<std::string, cdc::Error> getMcuVersionWithRetry();

/** Whether the active model's wireless module images and their version file are the ones the build bundled
    (the manifest's sums), and the ESP tool that writes them can be run; an ERROR line names the damaged file
    when they are not. */
bool moduleFilesSound();

/** As moduleFilesSound(), for the active model's MCU image, its version file and the DFU tool. */
bool mcuFilesSound();

/** Whether the device's MCU version is newer than the bundled MCU image's; both texts are logged by the callers.
    A missing or unparsable text is no downgrade. */
bool isDowngrade (const std::optional<std::string>& imageVersion, const std::optional<std::string>& deviceVersion);

/**
 * A progress callback for a flashing program's wrapper: each percentage goes to the message thread
 * and reaches the update page unchanged, unless the main component is gone by then.
 */
std::function<void (int)> progressTo (Engine* host);

/** The update page's note while a flashing program is started again after a failed first run. */
inline constexpr const char* kRetryNote = "The first attempt did not finish. Trying again ...";

/** Puts kRetryNote on the update page, from the worker thread in the same way as progressTo. */
std::function<void()> retryNoticeTo (Engine* host);

} // namespace flow
