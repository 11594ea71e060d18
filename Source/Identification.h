#pragma once

// identify: which supported device is attached, from one listing of the USB bus and the product table. The one
// identification of the updater: the connect page's picture and the start of a run both ask it.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ProductConfig.h"
#include "wrapper/UsbDriverWrapper.h"

namespace identify
{

/** How the device showed itself. */
enum class Mode
{
    /** The Bluetooth-audio function of a Korvan. */
    btAudio,
    /** The USB-audio function of a Lumet. */
    lumetAudio,
    /** Its MCU in DFU mode, under the model's own DFU-mode id (an update that did not finish). */
    updateMode,
};

/** The device identified: its model's row, the function that told the model, and the hub that function hangs off
    (the device's own hub: its command port, its module's port and its DFU-mode device appear below it). */
struct IdentifiedDevice
{
    const ProductConfig* model = nullptr;
    Mode mode = Mode::btAudio;
    /** The function that identified the model, as listed. */
    usb::DeviceRecord function;

    /** The identifier of the device's hub; empty where hub identities are not available (macOS). */
    const std::string& hubId() const { return function.hubId; }
};

/**
 * The device attached, from one listing and the product table (models, in the table's order); nothing changes and
 * nothing is logged. In normal mode first: the first device listed with a Bluetooth-audio id of a model, else the
 * first Lumet audio id (the maker's own ids first, then the table's order) that a device has and the first device
 * with it. Only where no model shows itself in normal mode: the one model whose MCU is listed under its own DFU-mode
 * id, never one of two models at once. Nothing when none of these is listed.
 */
std::optional<IdentifiedDevice> identifyDevice (usb::listing::Devices devices,
                                                std::span<const ProductConfig* const> models);

/** identifyDevice on a listing of the bus now, with the product table's models. */
std::optional<IdentifiedDevice> identifyAttached();

/** The log lines of an identification, as the listing and the product table write them: the function found, the
    model detected, and (where known) the hub it sits below. */
void logIdentified (const IdentifiedDevice& device);

} // namespace identify
