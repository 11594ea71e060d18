#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ProductConfig.h"
#include "RunContext.h"

// The model attached, as the connect page identifies it for its picture and name: the window asks, on the engine's
// worker, and shows the answer.
namespace connected_model
{

/** The USB look-ups that identify a connected model. */
struct UsbQueries
{
    std::function<std::optional<std::uint16_t> (std::uint16_t vid)> findBtAudioPid;
    std::function<std::optional<ProductConfig::UsbId>()> findLumetAudioId;
};

/** The look-ups of the USB layer. */
UsbQueries systemQueries();

/** The model identified so far in this run, or null. */
const ProductConfig* identified (const RunContext& run);

/** Identifies the model through its Bluetooth-audio function, then its USB-audio function, unless one is identified
    already, and keeps it in the run. With anew, a model identified earlier gives way to another model attached now (a
   device swapped before the run starts again). Returns the model identified afterwards, or null. Blocking: the look-ups
   may run a child process. */
const ProductConfig* identify (RunContext& run, const UsbQueries& queries, bool anew);

} // namespace connected_model
