#pragma once

// How often this process has listed the attached USB devices and the serial ports: each listing walks the device
// tree (sysfs on Linux) or runs the system registry tool (macOS), so a run should take them only where it needs a
// fresh look. Counted where each kind of listing is taken; read by the benchmark.

#include <cstdint>

namespace listing_count
{

struct Counts
{
    /** Listings of the attached USB devices (a sysfs walk, or a run of the registry tool). */
    std::uint64_t usb = 0;
    /** Listings of the serial ports (the serial library's port list, and on macOS the registry tool's runs that
        find a port's USB location). */
    std::uint64_t serialPorts = 0;
};

/** Notes one listing of the attached USB devices; called where the platform takes it. */
void noteUsbListing() noexcept;

/** Notes one run of the registry tool that lists the serial ports with their USB locations (macOS). */
void noteSerialRegistryQuery() noexcept;

/** The listings taken so far in this process. */
Counts taken() noexcept;

} // namespace listing_count
