#pragma once

#include <chrono>
#include <functional>

#include "Identification.h"
#include "Pages.h"
#include "ProductConfig.h"
#include "RunContext.h"
#include "state/Engine.h"
#include "state/State.h"
#include "wrapper/CdcWrapper.h"

namespace flow
{

/** How often the first half asks for the port of the wireless module (and for the MCU version). */
inline constexpr int kPortAttempts = 15;

/**
 * A new start of the run (the connect page's Next, a Retry that starts the run again, a device swapped during the
 * run): the run forgets the device of an earlier attempt (its model, its hub, the module skipped) and identifies
 * the device attached now from one listing of the bus (identify::identifyDevice). The only place where the run's
 * model is decided: it and its hub are written into the run; a change of model is logged. Worker thread.
 */
std::optional<identify::IdentifiedDevice> startAnew (RunContext& run);

/** The model the attached device shows itself as in normal mode (its Bluetooth-audio function, then its USB-audio
    function), or null. Changes nothing: used to check, before a write, that the device is still the model the
    run prepared for. */
const ProductConfig* attachedModel();

/** Whether model's MCU is on the bus in DFU mode. */
bool modelInUpdateMode (const ProductConfig& model);

/** Another model in DFU mode where model's own DFU-mode id is not on the bus (a device swapped between the two
    halves of a run), or null. Logs a WARN line naming both when there is one. */
const ProductConfig* otherModelInDfuMode (const ProductConfig& model);

/** Whether more than one supported device is attached (usb::supportedDevices: any model, normal or update mode; a
    device of another maker does not count). Asked before every step that identifies the device ahead of a write:
    with two attached, the one written might not be the one the owner means. A WARN line names them when so. */
bool severalDevicesAttached();

/** The first half's version read: the MCU version, asked again while the command port settles after plug-in
    (as often, and with the same pauses, as the module's port search). */
orn::Result<std::string, cdc::Error> getMcuVersionWithRetry (const product::Device& device);

/** Whether the model's wireless module images and their version file are the ones the build bundled (the
    manifest's sums), and the ESP tool that writes them can be run; an ERROR line names the damaged file when they
    are not. */
bool moduleFilesSound (const ProductConfig& model);

/** As moduleFilesSound(), for the model's MCU image, its version file and the DFU tool. */
bool mcuFilesSound (const ProductConfig& model);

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
