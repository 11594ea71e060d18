#pragma once

// The device side of a simulated USB device that programs talk to through its /dev/bus/usb node
// (libusb's usbdevfs requests). UsbTestbed::attachUsbModel() routes the node's requests here: the
// testbed answers the plumbing (capabilities, URB submission and reaping) and asks the model for
// everything the device itself decides. Calls arrive on umockdev's own thread: models lock their state.

#include <cstdint>
#include <span>
#include <vector>

namespace virtual_device
{

/** The eight bytes that open a control transfer. */
struct ControlSetup
{
    std::uint8_t requestType = 0; // bit 7 set: device to host
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool isIn() const { return (requestType & 0x80) != 0; }
};

/** How a control transfer ends. */
struct ControlReply
{
    enum class Outcome
    {
        done,     // completed; data holds what an IN transfer returns
        stall,    // the device stalls the request (the program sees a pipe error)
        noDevice, // the device is gone
    };

    Outcome outcome = Outcome::done;
    std::vector<std::uint8_t> data;

    static ControlReply stalled() { return {Outcome::stall, {}}; }
    static ControlReply gone() { return {Outcome::noDevice, {}}; }
};

class UsbDeviceModel
{
public:
    virtual ~UsbDeviceModel() = default;

    /** The errno a request fails with, or 0. */
    virtual int claimInterface (int number) = 0;
    virtual int releaseInterface (int number) = 0;
    virtual int setInterface (int number, int alternate) = 0;
    virtual int resetDevice() = 0;

    /** A control transfer on endpoint 0; data is what an OUT transfer carries. */
    virtual ControlReply control (const ControlSetup& setup, std::span<const std::uint8_t> data) = 0;

    /** False once the device has left the bus: every request then fails with ENODEV. */
    virtual bool present() const = 0;
};

} // namespace virtual_device
