// The DFU-mode device driven by the system's dfu-util (through its libusb and the testbed's device node).

#include "testbed/TestbedFixture.h"

#include <filesystem>
#include <fstream>

#include "virtual/device/VirtualProduct.h"
#include "wrapper/Subprocess.h"

using namespace std::chrono_literals;
using virtual_device::Mode;
using virtual_device::Model;
using virtual_device::ProductOptions;
using virtual_device::VirtualProduct;

namespace
{

class RealDfuUtil : public testing_support::TestbedTest
{
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (! std::filesystem::exists (kDfuUtil))
            GTEST_SKIP() << "dfu-util is not installed";
    }

    static constexpr const char* kDfuUtil = "/usr/bin/dfu-util";

    CommandResult run (juce::StringArray args)
    {
        args.insert (0, kDfuUtil);
        return executeCmdAndGetOutput (args, {});
    }
};

} // namespace

TEST_F (RealDfuUtil, Probe)
{
    ProductOptions options;
    options.startMode = Mode::dfu;
    VirtualProduct device (bed, desk, 1, Model::korvan50, options);
    const auto listing = run ({"-l"});
    std::cerr << listing.output << "\n";
    const auto image = std::string (KORVAN_SAMPLE_FIRMWARE_DIR) + "/korvan-50/mcu-fw.bin";
    const auto write = run ({"-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D", image.c_str()});
    std::cerr << write.output << "\nexit " << write.exitCode << "\n";
    for (const auto& line : device.dfuReport().log)
        std::cerr << line << "\n";
    for (const auto& line : bed.unansweredRequests())
        std::cerr << "unanswered " << line << "\n";
}
