#pragma once

// Checks made before the first write of each half of a run: that this computer lets the updater use the
// device and the ESP tool. A problem ends the run on a failure page that names the cause and the fix, before
// anything has been written to the device.

#include <memory>
#include <optional>
#include <string>

#include "ProductConfig.h"
#include "state/CompleteStates.h"
#include "state/State.h"

/** The computer's set-up keeps the updater from the device or a flashing program. */
class SetupProblem final : public Event
{
public:
    SetupProblem (ErrorCode code, std::string toastText, std::string hintText)
        : errorCode (code), toast (std::move (toastText)), hint (std::move (hintText))
    {
    }

    /** Shows the toast and returns the failure page, whose "Retry" enters retry. */
    std::unique_ptr<State> failurePage (Engine* host, std::unique_ptr<State> retry) const;

    const ErrorCode errorCode;
    const std::string toast;
    const std::string hint;
};

namespace setup_check
{

/** Before the wireless module is probed: the device's command port (first family) and the module's port may be
    opened (else E004 with the rights hint), and the ESP tool is of a version the updater knows, which decides the
    dialect of the probe and the write (else E009 naming what was found, or with the launcher's own words). Null
    when nothing stands in the way. Worker thread. */
std::unique_ptr<SetupProblem> beforeModuleUpdate (const product::Device& device,
                                                  const std::optional<std::string>& modulePort);

/** Before the enter-DFU command, and before the first half asks for the MCU version: the command port may be opened
    (else E004 with the rights hint). */
std::unique_ptr<SetupProblem> beforeDfuCommand (const product::Device& device);

} // namespace setup_check
