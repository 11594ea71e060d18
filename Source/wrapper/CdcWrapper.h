#pragma once

// cdc: the device's serial command port: finding it (and the wireless module's port) and the
// version and enter-DFU exchanges over it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <juce_core/juce_core.h>

#include "ProductConfig.h"
#include "orn/serial/Result.h"
#include "orn/serial/Serial.h"
#include "wrapper/CdcProtocol.h"

namespace cdc
{

enum class Error : std::int32_t
{
    deviceNotFound = 0,
    connectFailed = 1,
    communicationFailed = 2,
};

/** The device the look-ups and exchanges are about: its model's command-port ids, and its hub. With a hub, only
    the ports below it are the device's; with none (hub identities not available), the first port found is. */
using Device = product::Device;

/** The MCU firmware version text. Opens, exchanges and closes the command port. */
orn::Result<std::string, Error> getMcuVersion (const Device& device);

/** As getMcuVersion, asked of a device that may just have come back: its port is listed a moment before it can
    be opened (its node, then the rights udev gives this user), so a port that cannot be opened yet is logged as
    not back (INFO) rather than as an error. */
orn::Result<std::string, Error> getMcuVersionOfReturningDevice (const Device& device);

/** The wireless module's firmware version text, read through the MCU's command port. */
orn::Result<std::string, Error> getEspVersion (const Device& device);

/** Tells the MCU to restart into DFU mode; empty when the command was delivered. */
std::optional<Error> enterDfuMode (const Device& device);

/** The product id under which a command port of the model (the first of its ids that lists one, else the high-speed
    one) is attached. */
std::optional<std::uint16_t> getDeviceProductId (const ProductConfig& model);

/** The wireless module's serial port of a Korvan device: where the USB topology is known (Linux), the module
    port on the command port's own hub and no other; elsewhere chosen by USB location. */
std::optional<std::string> getEspPort (const Device& device);

/** The wireless module's serial port of a Lumet device, or nothing to let the flashing tool look: where the USB
    topology is known (hubId, the hub of the identified Lumet's audio function), the module port on that hub. */
std::optional<std::string> getLumetEspPort (const std::string& hubId);

/** The command port's path. */
std::optional<std::string> getCdcPortName (const Device& device);

namespace detail
{

/** The device's command port, not connected: the first product id of its model that lists a port on its hub,
    else any port of the maker's vendor id on its hub. */
std::optional<orn::serial::Port> findDevicePort (const Device& device);

/** With a hub, the first port on that hub, or nothing when none is (another device's port is never taken for the
    identified device's); without one, the first port. */
std::optional<orn::serial::Port> pickByAnchorHub (std::vector<orn::serial::Port>& ports, const std::string& hubId);

/** Bits 16 to 31 of a USB location: equal for ports below one hub of the second tier. */
std::uint32_t hubKey (std::string_view location);

/** The USB location of the serial port at path as the registry prints it, or empty. */
juce::String queryLocationId (const std::string& path);

/** The registry query of queryLocationId as a program and its arguments; the path is passed as a
    positional argument and compared as fixed text, never made part of the command. */
juce::StringArray locationQueryCommand (const std::string& path);

} // namespace detail

} // namespace cdc
