// Prints what the MCU half's DFU step costs against the virtual device: the system's dfu-util listing and
// writing the DFU-mode device through libusb and the testbed's device node, next to the stand-in dfu-util
// doing the same from its scenario. Restarts itself with the testbed's preloads when started without them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include "bench/Median.h"
#include "orn/log/Log.h"
#include "virtual/device/ToolScenario.h"
#include "virtual/device/VirtualProduct.h"
#include "wrapper/Subprocess.h"

namespace
{

using bench::medianMs;

using namespace std::chrono_literals;

// Both tools get this same argument list, so two timings differ only by the program run. The
// leading comma in -d leaves the run-time id empty and matches the device by its DFU-mode id;
// "leave" makes it restart after the write, which the wait for normal mode in download relies on.
juce::StringArray writeArgs (const char* tool, const std::string& image)
{
    return {tool, "-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D", image.c_str()};
}

} // namespace

int main (int, char** argv)
{
    // This comes before any device is made, because preloads take effect only when a process
    // starts.
    if (! virtual_device::UsbTestbed::isActive())
        return virtual_device::UsbTestbed::restartWithPreloads (argv, "dfu_bench");
    if (! std::filesystem::exists (KORVAN_SYSTEM_DFU_UTIL))
    {
        std::fprintf (stderr, "dfu_bench: no dfu-util at %s\n", KORVAN_SYSTEM_DFU_UTIL);
        return 1;
    }
    orn::log::Sinks::defaultSinks = orn::log::Sinks();

    const std::string image = KORVAN_SAMPLE_FIRMWARE_DIR "/korvan-50/mcu-fw.bin";
    // Declared ahead of every product plugged into it, so it is destroyed after them.
    virtual_device::UsbTestbed bed;
    const auto root = bed.addRootHub (1);
    const auto desk = bed.addHub (root, 2);

    virtual_device::ProductOptions options;
    options.startMode = virtual_device::Mode::dfu;
    options.timing = {10ms, 10ms, 10ms};
    options.mcuImage = image;

    // Raised before each use, so no two products share a port: the 18 downloads take 1 to 18 and
    // the listing's product takes 19.
    int port = 0;
    int failures = 0;
    std::size_t verifiedBytes = 0;
    /** Times one download into a fresh product in DFU mode; checks what the device holds afterwards. */
    const auto download = [&] (const char* tool, bool checkFlash)
    {
        // A scenario of its own: the stand-in's leave line is meant for this product only.
        virtual_device::ToolScenario scenario ("step-ms=1\ndfu-util=success\n");
        scenario.exportToEnvironment();
        // Copied for each call because the events file belongs to this call's scenario; the shared
        // options stay without one for the listing's product.
        auto productOptions = options;
        productOptions.toolEventsFile = scenario.eventsPath();
        virtual_device::VirtualProduct product (bed, desk, ++port, virtual_device::Model::korvan50, productOptions);
        // The clock starts once the product exists and stops before the checks, so neither set-up
        // nor the wait of up to 5 s is in the figure.
        const auto start = std::chrono::steady_clock::now();
        const auto result = executeCmdAndGetOutput (writeArgs (tool, image), {});
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        if (! result.output.contains ("File downloaded successfully") ||
            ! product.waitForMode (virtual_device::Mode::normal, 5s))
            ++failures;
        if (checkFlash)
        {
            // Read while the product is still powered; an empty imageCheck and no protocol errors
            // count as success.
            const auto report = product.dfuReport();
            if (report.imageCheck.empty() && report.protocolErrors.empty())
                verifiedBytes += report.bytesWritten;
            else
                ++failures;
        }
        // After a failed download the product could still be in DFU mode, where the next run's -d
        // would match it.
        product.powerOff();
        return ms;
    };

    std::vector<double> real, standIn;
    // The tools alternate, so a slow spell of the machine falls on both series.
    for (int i = 0; i < 9; ++i)
    {
        real.push_back (download (KORVAN_SYSTEM_DFU_UTIL, true));
        standIn.push_back (download (KORVAN_STANDIN_DFU_UTIL, false));
    }
    // The printed median is element size / 2, which needs sorted values: of nine, index 4, the
    // fifth smallest.
    std::sort (real.begin(), real.end());
    std::sort (standIn.begin(), standIn.end());

    virtual_device::ToolScenario listing ("dfu-devices=sysfs\n");
    listing.exportToEnvironment();
    virtual_device::VirtualProduct listed (bed, desk, ++port, virtual_device::Model::korvan50, options);
    const double listMs = medianMs (20, [] { (void)executeCmdAndGetOutput ({KORVAN_SYSTEM_DFU_UTIL, "-l"}, {}); });
    const double standInListMs = medianMs (20,
                                           [] {
                                               (void)executeCmdAndGetOutput ({KORVAN_STANDIN_DFU_UTIL, "-l"}, {});
                                           });

    std::printf ("dfu-util -l, median of 20:                           system %.1f ms, stand-in %.1f ms\n", listMs,
                 standInListMs);
    std::printf ("download of %ju bytes with leave, median of 9:     system %.1f ms, stand-in (step-ms=1) %.1f ms\n",
                 static_cast<std::uintmax_t> (std::filesystem::file_size (image)), real[real.size() / 2],
                 standIn[standIn.size() / 2]);
    std::printf ("bytes the DFU device verified equal to the image: %zu in 9 downloads\n", verifiedBytes);
    if (failures > 0)
        std::printf ("dfu_bench: %d downloads did not end as they should\n", failures);
    // Only failed checks set the exit code; slow timings do not.
    return failures == 0 ? 0 : 1;
}
