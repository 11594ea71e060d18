// Prints the median cost of one USB query and of one serial version query, both against a
// simulated device. Restarts itself with the testbed's preloads when started without them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

#include "ProductConfig.h"
#include "bench/Median.h"
#include "orn/log/Log.h"
#include "virtual/device/VirtualDevice.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

using bench::medianMs;

} // namespace

int main (int, char** argv)
{
    if (! virtual_device::UsbTestbed::isActive())
        return virtual_device::UsbTestbed::restartWithPreloads (argv, "usb_bench");

    orn::log::Sinks::defaultSinks = orn::log::Sinks(); // measure the work, not the log output

    virtual_device::UsbTestbed bed;
    const auto root = bed.addRootHub (1);
    const auto desk = bed.addHub (root, 2);
    for (int i = 1; i <= 4; ++i) // other devices a desk typically has
        bed.addUsbDevice (desk, i + 3, 0x046d, static_cast<std::uint16_t> (0xc52b + i), "Receiver");
    virtual_device::VirtualDevice device (bed, desk, 1);
    device.mcu().setVersionText (1, "2.4.1");

    // The virtual device shows the family's ids.
    const auto& family = product::getDefaultConfig();
    const auto& dfuPids = family.dfuPids;
    const double usbMs = medianMs (200, [&] { (void)usb::anyDevicePresent (product::kMakerVendorId, dfuPids); });
    const double btMs = medianMs (200, [] { (void)usb::findBtAudioPid (product::kMakerVendorId); });
    const double serialMs = medianMs (30,
                                      [&family]
                                      {
                                          if (! cdc::getMcuVersion ({family, ""}).hasValue())
                                              std::fprintf (stderr, "usb_bench: version query failed\n");
                                      });

    std::printf ("USB query (anyDevicePresent), median of 200: %.3f ms (goal < 2 ms)\n", usbMs);
    std::printf ("USB query (findBtAudioPid), median of 200:   %.3f ms (goal < 2 ms)\n", btMs);
    std::printf ("Serial version query, median of 30:          %.3f ms (goal < 50 ms)\n", serialMs);
    return 0;
}
