#pragma once

// Checks made before the first write of each half of a run: that this computer lets the updater use the
// device and the ESP tool. A problem ends the run on a failure page that names the cause and the fix, before
// anything has been written to the device.

#include <optional>
#include <string>

#include "Failure.h"

namespace setup_check
{

/** Before the wireless module is probed: the device's command port (first family) and the module's port may be
    opened (else E004 with the rights hint), and the ESP tool is of a version the updater knows, which decides the
    dialect of the probe and the write (else E009 naming what was found, or with the launcher's own words). Nothing
    when nothing stands in the way; Retry then goes to the connect page. Worker thread. */
std::optional<Failure> beforeModuleUpdate (const std::optional<std::string>& modulePort);

/** Before the enter-DFU command, and before the first half asks for the MCU version: the command port may be opened
    (else E004 with the rights hint, whose Retry goes to retry: the half that checks). */
std::optional<Failure> beforeDfuCommand (Failure::Retry retry);

} // namespace setup_check
