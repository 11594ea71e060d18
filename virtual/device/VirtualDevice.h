#pragma once

// One simulated Korvan device in normal mode: its internal hub with the MCU's command port, the
// Bluetooth-audio function and the ESP32-S3's own serial port, and the MCU answering on the
// command port.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "virtual/device/DeviceSimulator.h"
#include "virtual/device/UsbTestbed.h"

namespace virtual_device
{

inline constexpr std::uint16_t kMakerVid = 0x2BD9;
inline constexpr std::uint16_t kEspVid = 0x303A;
inline constexpr std::uint16_t kEspPid = 0x1001;

struct DeviceLayout
{
    std::uint16_t commandPid = 0x0507;                // 0x0506, 0x0507 or 0x0901
    std::optional<std::uint16_t> btAudioPid = 0x0503; // none: no Bluetooth-audio function
    bool withEsp = true;
};

class VirtualDevice
{
public:
    /** Plugs the device into port of parent (a hub path). Put it below an external hub
        (root hub, hub, then the device) so that its functions sit at the third tier, as on a desk. */
    VirtualDevice (UsbTestbed& testbed, const std::string& parent, int port, const DeviceLayout& layout = {});
    ~VirtualDevice();
    VirtualDevice (const VirtualDevice&) = delete;
    VirtualDevice& operator= (const VirtualDevice&) = delete;

    const std::string& hubPath() const { return hub; }
    std::string hubName() const { return UsbTestbed::nameOf (hub); }
    const std::string& commandPort() const { return command.devicePath; }
    const std::string& espPort() const { return esp.devicePath; }
    const std::string& commandUsbPath() const { return commandUsb; }

    /** The MCU answering on the command port. */
    DeviceSimulator& mcu() { return *simulator; }

    /** Unplugs the whole device: the MCU stops, then every function leaves the bus. */
    void unplug();

private:
    UsbTestbed& bed;
    std::string hub;
    std::string commandUsb;
    SerialLine command;
    SerialLine esp;
    std::unique_ptr<DeviceSimulator> simulator;
    bool plugged = true;
};

} // namespace virtual_device
