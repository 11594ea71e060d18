/*
 * Puts one simulated device on the bus as a hub with a command port and, as the layout asks, audio
 * and ESP functions, and takes the whole hub off again in unplug().
 */
#include "virtual/device/VirtualDevice.h"

namespace virtual_device
{

VirtualDevice::VirtualDevice (UsbTestbed& testbed, const std::string& parent, int port, const DeviceLayout& layout)
    : bed (testbed)
{
    hub = bed.addHub (parent, port);
    commandUsb = bed.addUsbDevice (hub, 1, kMakerVid, layout.commandPid, "Korvan");
    command = bed.addSerialPort (commandUsb);
    simulator = std::make_unique<DeviceSimulator> (command.deviceFd);
    if (layout.btAudioPid)
        bed.addUsbDevice (hub, 2, kMakerVid, *layout.btAudioPid, "Korvan BT Audio");
    if (layout.withEsp)
        esp = bed.addSerialPort (bed.addUsbDevice (hub, 3, kEspVid, kEspPid, "USB JTAG/serial debug unit"));
}

VirtualDevice::~VirtualDevice()
{
    simulator->stop();
}

void VirtualDevice::unplug()
{
    if (! plugged)
        return;
    // The simulator works on the command line's descriptor, so it ends before the hub takes that
    // line away.
    simulator->stop();
    bed.removeDevice (hub);
    plugged = false;
}

} // namespace virtual_device
