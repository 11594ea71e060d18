#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ProductConfig.h"
#include "wrapper/UsbDriverWrapper.h"

namespace cli
{

/** A supported device attached, as --list shows it and --device names it. */
struct AttachedDevice
{
    /** Its place on the bus: the path of the hub its functions hang off ("1-2.1"), or where that is not known
        (macOS), the path of its first function listed. */
    std::string place;
    /** Its model; null where its functions do not tell which (a Korvan whose Bluetooth-audio function is not
        listed). */
    const ProductConfig* model = nullptr;
    /** Its MCU is in firmware update (DFU) mode. */
    bool updateMode = false;
    /** A Korvan's command port is attached (the MCU version can be asked for). */
    bool commandPort = false;
    /** The identifier of the hub its functions hang off; empty where hub identities are not available. */
    std::string hubId;
};

/** The supported devices of a listing, one per device (grouped as usb::listing::supportedDevices groups them), each
    with the model its functions tell: a Bluetooth-audio function (Korvan), a USB-audio function (Lumet) or the
    MCU's DFU-mode id. */
std::vector<AttachedDevice> attachedDevices (std::span<const usb::DeviceRecord> listing);

/** The device at place, or null. */
const AttachedDevice* findAt (const std::vector<AttachedDevice>& devices, const std::string& place);

} // namespace cli
