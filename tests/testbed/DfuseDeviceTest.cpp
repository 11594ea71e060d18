// The DFU-mode device: its protocol checks on their own, then driven by the system's dfu-util (its libusb
// talking to the testbed's device node), as the updater drives it.

#include "testbed/TestbedFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ScopedSeams.h"
#include "virtual/device/DfuseDevice.h"
#include "virtual/device/VirtualProduct.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"

using namespace std::chrono_literals;
using testing_support::ScopedLogCapture;
using testing_support::ScopedSeams;
using virtual_device::ControlReply;
using virtual_device::ControlSetup;
using virtual_device::DfuseDevice;
using virtual_device::DfuseFaults;
using virtual_device::Mode;
using virtual_device::Model;
using virtual_device::ProductOptions;
using virtual_device::UsbTestbed;
using virtual_device::VirtualProduct;
namespace dfuse = virtual_device::dfuse;

namespace
{

// Host-side requests as a program sends them.
constexpr std::uint8_t kClassOut = 0x21, kClassIn = 0xa1;

// The request length is taken from the data, so the two always agree; the size has to fit in 16
// bits. Empty data gives a zero-length DNLOAD, which is how a host asks the device to leave DFU
// mode.
ControlReply download (DfuseDevice& device, std::uint16_t block, std::vector<std::uint8_t> data)
{
    return device.control ({kClassOut, dfuse::kDnload, block, 0, static_cast<std::uint16_t> (data.size())}, data);
}

// DfuSe commands travel as a DNLOAD to block 0: the code byte, then the address with its least
// significant byte first. Address 0x08000000 follows the code as 00 00 00 08. Without an address
// only the code is sent, which for kErase means a mass erase.
ControlReply command (DfuseDevice& device, std::uint8_t code, std::optional<std::uint32_t> address)
{
    std::vector<std::uint8_t> bytes{code};
    if (address)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<std::uint8_t> (*address >> shift));
    return download (device, 0, bytes);
}

/** GETSTATUS: the state the device reports. */
dfuse::State status (DfuseDevice& device)
{
    const auto reply = device.control ({kClassIn, dfuse::kGetStatus, 0, 0, 6}, {});
    // The state is byte 4 of the six-byte reply. A reply of another size, such as a stall, reads
    // as appIdle, which no test here expects, so a refused GETSTATUS shows up as a failed
    // comparison.
    return reply.data.size() == 6 ? static_cast<dfuse::State> (reply.data[4]) : dfuse::State::appIdle;
}

/** A download followed by the status requests that let the device carry it out. */
void settle (DfuseDevice& device)
{
    // The order matters: the first GETSTATUS after a download finds the device busy with it, the
    // second finds it done and ready for the next block. Skipping them makes the next download a
    // protocol error.
    EXPECT_EQ (status (device), dfuse::State::dnBusy);
    EXPECT_EQ (status (device), dfuse::State::dnloadIdle);
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. Two different seeds
// below 256 differ at every position, and a longer pattern of the same seed starts with the
// shorter one.
std::vector<std::uint8_t> pattern (std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes (size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t> (seed + i * 7);
    return bytes;
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

bool contains (const juce::String& text, const char* part)
{
    return text.contains (part);
}

} // namespace

// Plays the host's side by hand in the order the device demands: claim, erase, set the pointer,
// write the blocks, leave. The flash is compared before the leave, so a mismatch there points at
// the writing and not at the restart.
TEST (DfuseDevice, AWellDrivenDownloadLeavesExactlyTheImage)
{
    DfuseDevice device;
    int leaves = 0;
    device.setOnLeave ([&] { ++leaves; });
    // The claim has to come before the first request, since an unclaimed interface stalls and
    // records a protocol error, which would break the check for an empty error list at the end.
    ASSERT_EQ (device.claimInterface (0), 0);
    ASSERT_EQ (device.setInterface (0, 0), 0);
    EXPECT_EQ (status (device), dfuse::State::dfuIdle);

    // 5000 bytes: two whole blocks and a short one, written at the pointer as numbered blocks.
    const auto image = pattern (5000, 3);
    command (device, dfuse::kErase, std::nullopt); // mass erase
    settle (device);
    // The pointer is set once, and the device works out each block's place from its number, so the
    // loop below sends no further addresses.
    command (device, dfuse::kSetAddress, DfuseDevice::kFlashBase);
    settle (device);
    // For 5000 bytes the blocks start at 0, 2048 and 4096; the next start, 6144, lies past the end
    // and stops the loop.
    for (std::uint16_t block = 0; block * 2048u < image.size(); ++block)
    {
        const auto begin = image.begin() + block * 2048;
        // The end is clamped to the image, so the last block carries 5000 - 4096 = 904 bytes
        // instead of running past the vector.
        const auto end = image.begin() + std::min<std::size_t> (image.size(), (block + 1u) * 2048u);
        // Data blocks are numbered from 2, because block 0 carries commands and block 1 is not
        // used. The image's first 2048 bytes therefore go out as block 2, and the short rest as
        // block 4.
        download (device, static_cast<std::uint16_t> (block + 2), {begin, end});
        settle (device);
    }
    EXPECT_EQ (device.compareWith (image), "");
    EXPECT_EQ (device.bytesWritten(), image.size());

    // The empty download only asks for the leave; the status request after it moves the device to
    // manifest. By then the callback must have run exactly once, in step with the device's own
    // count of leave requests.
    download (device, 0, {});
    EXPECT_EQ (status (device), dfuse::State::manifest);
    EXPECT_EQ (leaves, 1);
    EXPECT_EQ (device.leaveRequests(), 1);
    EXPECT_TRUE (device.protocolErrors().empty()) << joined (device.log());

    // Another image of the same size does not compare equal, nor does a longer one.
    EXPECT_NE (device.compareWith (pattern (5000, 4)), "");
    // The first 5000 bytes of this pattern equal what was written, so only the 1000 extra bytes
    // can make the comparison fail.
    EXPECT_NE (device.compareWith (pattern (6000, 3)), "");
}

// Each case drives a fresh, claimed device into exactly one protocol error. The shared loop then
// checks the error's text, its entry in the log, and that the device stays in the error state
// until CLRSTATUS.
TEST (DfuseDevice, WrongRequestsAreProtocolErrorsInTheDevicesLog)
{
    struct Case
    {
        const char* name;
        std::function<void (DfuseDevice&)> drive;
        const char* logged; // part of the protocol error
    };
    const std::vector<Case> cases{
        {"a block written over flash that was not erased",
         [] (DfuseDevice& d)
         {
             // The erase is left out on purpose. Setting the address is still accepted, as settle
             // checks, so the error can only come from the block that follows.
             command (d, dfuse::kSetAddress, DfuseDevice::kFlashBase);
             settle (d);
             download (d, 2, pattern (16, 1));
             status (d);
         },
         "not erased"},
        {"a block outside the flash",
         [] (DfuseDevice& d)
         {
             // The flash starts at 0x90000000, so this address lies below it. The device accepts
             // the pointer and objects only once a block is to be written there.
             command (d, dfuse::kSetAddress, 0x08000000);
             settle (d);
             download (d, 2, pattern (16, 1));
             status (d);
         },
         "outside the flash"},
        {"a download while the previous one waits for its status",
         [] (DfuseDevice& d)
         {
             // No status request follows the erase, so the device is still in dfuDNLOAD-SYNC when
             // block 2 arrives. It is refused for its timing, whatever its contents.
             command (d, dfuse::kErase, std::nullopt);
             download (d, 2, pattern (16, 1));
         },
         "DNLOAD block 2 in dfuDNLOAD-SYNC"},
        {"block 1, which DfuSe does not use", [] (DfuseDevice& d) { download (d, 1, pattern (16, 1)); }, "block 1"},
        {"CLRSTATUS without an error",
         [] (DfuseDevice& d) {
             // A newly claimed device is in dfuIDLE and has no error to clear. The same request is
             // correct in the loop below, where the device is in the error state.
             d.control ({kClassOut, dfuse::kClrStatus, 0, 0, 0}, {});
         },
         "CLRSTATUS in dfuIDLE"},
        {"an unknown DfuSe command",
         [] (DfuseDevice& d)
         {
             download (d, 0, {0x55});
             status (d);
         },
         "command 0x55"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DfuseDevice device;
        ASSERT_EQ (device.claimInterface (0), 0);
        c.drive (device);
        const auto errors = device.protocolErrors();
        // Exactly one error is required, so a wrong request must not set off further ones. The
        // check has to be an ASSERT, because the next lines read errors[0].
        ASSERT_EQ (errors.size(), 1u) << joined (device.log());
        EXPECT_NE (errors[0].find (c.logged), std::string::npos) << errors[0];
        EXPECT_NE (joined (device.log()).find ("wrong request: " + errors[0]), std::string::npos);
        // The device reports the error until it is cleared.
        EXPECT_EQ (status (device), dfuse::State::error);
        device.control ({kClassOut, dfuse::kClrStatus, 0, 0, 0}, {});
        EXPECT_EQ (status (device), dfuse::State::dfuIdle);
    }
}

// Tells two refusals apart: a device that is present but not claimed stalls and counts a protocol
// error, while a disconnected one answers noDevice.
TEST (DfuseDevice, WithoutTheInterfaceClaimedOrOnceGoneItAnswersNothing)
{
    DfuseDevice device;
    EXPECT_EQ (device.control ({kClassIn, dfuse::kGetStatus, 0, 0, 6}, {}).outcome, ControlReply::Outcome::stall);
    EXPECT_EQ (device.protocolErrors().size(), 1u);
    device.disconnect();
    EXPECT_FALSE (device.present());
    // claimInterface returns 0 on success and otherwise a positive errno value, here ENODEV.
    EXPECT_EQ (device.claimInterface (0), ENODEV);
    EXPECT_EQ (device.control ({kClassIn, dfuse::kGetStatus, 0, 0, 6}, {}).outcome, ControlReply::Outcome::noDevice);
}

namespace
{

/** A product already in DFU mode, written by the system's dfu-util with the updater's command line. */
class RealDfuUtil : public testing_support::TestbedTest
{
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without dfu-util reports
    // these tests as skipped and not as failed.
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (! std::filesystem::exists (kDfuUtil))
            GTEST_SKIP() << "dfu-util is not installed";
    }

    static constexpr const char* kDfuUtil = "/usr/bin/dfu-util";

    static std::string sampleImage() { return std::string (KORVAN_SAMPLE_FIRMWARE_DIR) + "/korvan-50/mcu-fw.bin"; }

    // The product starts in DFU mode with version 1.2.0 and compares its flash with the sample
    // image. A test that still reads 1.2.0 afterwards knows that the written image was not taken
    // into use.
    static ProductOptions inDfuMode (DfuseFaults faults = {})
    {
        ProductOptions options;
        options.startMode = Mode::dfu;
        options.mcuVersion = "1.2.0";
        options.timing = {10ms, 30ms, 30ms};
        options.mcuImage = sampleImage();
        options.dfuFaults = faults;
        return options;
    }

    // Puts the tool's path in front, so callers pass only dfu-util's arguments.
    static CommandResult run (juce::StringArray args)
    {
        args.insert (0, kDfuUtil);
        return executeCmdAndGetOutput (args, {});
    }

    // The id stands after the comma, so it is matched against devices already in DFU mode. The -s
    // argument gives the start address and its modifiers: erase everything first, with the force
    // that dfu-util demands for it, and leave when done.
    static CommandResult write (const std::string& image = sampleImage())
    {
        return run ({"-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D", image.c_str()});
    }

    // The expected version is the first line of version.txt beside the image. If that file cannot
    // be read the result is empty, and the comparison with the device's version fails.
    static std::string versionOf (const std::string& image)
    {
        std::ifstream in (std::filesystem::path (image).parent_path() / "version.txt");
        std::string line;
        std::getline (in, line);
        return line;
    }
};

} // namespace

TEST_F (RealDfuUtil, ListsTheDeviceWithItsMemoryLayout)
{
    VirtualProduct device (bed, desk, 1, Model::korvan50, inDfuMode());
    const auto listing = run ({"-l"});
    EXPECT_EQ (listing.exitCode, 0);
    // One line, one alternate setting (dfu-util downloads without -a only then). The path counts every hub from
    // the root port, as the kernel names the device (desk hub 1-2, the product's hub 1-2.1, the MCU at its port 1):
    // the updater selects a device by it.
    EXPECT_EQ (listing.output.indexOf ("Found DFU"), listing.output.lastIndexOf ("Found DFU")) << listing.output;
    EXPECT_TRUE (listing.output.contains ("Found DFU: [2bd9:0504] ver=0200, devnum=")) << listing.output;
    EXPECT_TRUE (listing.output.contains (", cfg=1, intf=0, path=\"1-2.1.1\"")) << listing.output;
    // The name describes 128 sectors of 64 KB, 8 MB in all, from 0x90000000. The newline at the
    // end of the expected text pins the serial number as the last item on the line.
    EXPECT_TRUE (listing.output.contains (
        "\", alt=0, name=\"@External Flash  /0x90000000/128*064Kg\", serial=\"205E37A85841\"\n"))
        << listing.output;
    EXPECT_TRUE (device.dfuReport().protocolErrors.empty());
    EXPECT_TRUE (bed.unansweredRequests().empty());
}

// Follows one complete update: what the tool prints, the bytes in the flash, and the version the
// product reports after its restart.
TEST_F (RealDfuUtil, WritesTheImageByteForByteAndTheDeviceRunsIt)
{
    VirtualProduct device (bed, desk, 1, Model::korvan50, inDfuMode());
    const auto result = write();
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // The size 49152 is 24 whole blocks of the 2048 bytes the device announces as its transfer
    // size.
    for (const auto* line :
         {"Device returned transfer size 2048", "DfuSe interface name: \"External Flash  \"",
          "Performing mass erase, this can take a moment", "Downloading element to address = 0x90000000, size = 49152",
          "File downloaded successfully", "Submitting leave request...", "Transitioning to dfuMANIFEST state"})
        EXPECT_TRUE (contains (result.output, line)) << line << "\n" << result.output;

    // dfu-util can return while the product is still restarting, so the report and the version are
    // read only once normal mode is reached.
    ASSERT_TRUE (device.waitForMode (Mode::normal, 60s));
    const auto report = device.dfuReport();
    EXPECT_EQ (report.bytesWritten, std::filesystem::file_size (sampleImage()));
    EXPECT_EQ (report.imageCheck, "");
    EXPECT_TRUE (report.protocolErrors.empty()) << joined (report.log);
    EXPECT_EQ (report.leaveRequests, 1);
    EXPECT_EQ (device.mcuVersion(), versionOf (sampleImage()));
    EXPECT_TRUE (bed.unansweredRequests().empty()) << joined (bed.unansweredRequests());
}

TEST_F (RealDfuUtil, PathSelectsOneOfTwoDevicesWithTheSameId)
{
    // Two products in DFU mode with one id: one behind the desk hub, one straight on a root port.
    VirtualProduct behindHub (bed, desk, 1, Model::korvan50, inDfuMode());
    // Without the desk hub the path is one step shorter: the product's hub is 1-3 and its MCU, at
    // port 1 of that hub, is 1-3.1.
    VirtualProduct direct (bed, root, 3, Model::korvan50, inDfuMode());
    const auto listing = run ({"-l"});
    EXPECT_TRUE (listing.output.contains ("path=\"1-2.1.1\"")) << listing.output;
    EXPECT_TRUE (listing.output.contains ("path=\"1-3.1\"")) << listing.output;

    // With two matching devices and no -p, dfu-util refuses to choose. The zero byte count checked
    // at the end shows that this attempt did not touch the device behind the hub either.
    const auto ambiguous = write();
    EXPECT_TRUE (contains (ambiguous.output, "More than one DFU capable USB device found!")) << ambiguous.output;

    const auto result = run (
        {"-d", ",2bd9:0504", "-p", "1-3.1", "-s", "0x90000000:leave:mass-erase:force", "-D", sampleImage().c_str()});
    EXPECT_EQ (result.exitCode, 0) << result.output;
    ASSERT_TRUE (direct.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (direct.dfuReport().bytesWritten, std::filesystem::file_size (sampleImage()));
    EXPECT_EQ (behindHub.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (behindHub.mode(), Mode::dfu);
}

// Runs the updater's own code twice against the same hub: first while only a foreign device is in
// DFU mode, which must fail without writing, then after the identified device has entered DFU
// mode, which must succeed.
TEST_F (RealDfuUtil, TheUpdaterWaitsForAndWritesOnlyTheIdentifiedDevicesDfuDevice)
{
    const ScopedSeams seams;
    seams->dfuListingPause = 10ms;
    product::detail::g_detectedConfig = &product::getKorvan50Config();
    const juce::File tool (kDfuUtil);
    const auto images = juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile ("korvan-50");

    // Another device of the model sits in DFU mode; the identified one is still in normal mode.
    VirtualProduct other (bed, desk, 1, Model::korvan50, inDfuMode());
    // Keeps the sample image and the short timings but starts in normal mode, so at first this
    // product offers no DFU device.
    auto normal = inDfuMode();
    normal.startMode = Mode::normal;
    VirtualProduct identified (bed, desk, 2, Model::korvan50, normal);
    const auto hub = UsbTestbed::nameOf (identified.hubPath());
    {
        const ScopedLogCapture capture;
        EXPECT_FALSE (dfu::detail::isDevicePresent (tool, 2, hub)) << "the other device's DFU-mode device was taken";
        EXPECT_EQ (dfu::detail::updateFirmware (tool, images, hub, {}),
                   flash_tool::WriteFailure{flash_tool::classifyToolError ("No DFU capable USB device").toStdString()});
        // The whole list is compared, so any additional error message fails the test too. The hub
        // is 1-2.2 because the product sits at port 2 of the desk hub 1-2.
        EXPECT_EQ (capture.messages (orn::log::Error),
                   std::vector<std::string>{"DFU device of the identified device not found on USB hub 1-2.2"});
        EXPECT_EQ (other.dfuReport().bytesWritten, 0u);
    }

    identified.enterDfuByButtons();
    ASSERT_TRUE (identified.waitForMode (Mode::dfu, 60s));
    EXPECT_TRUE (dfu::detail::isDevicePresent (tool, 2, hub));
    // An empty optional means success; the failed attempt above returned a WriteFailure through
    // the same type.
    EXPECT_EQ (dfu::detail::updateFirmware (tool, images, hub, {}), std::nullopt);
    ASSERT_TRUE (identified.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (identified.dfuReport().bytesWritten, std::filesystem::file_size (sampleImage()));
    EXPECT_EQ (other.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (other.mode(), Mode::dfu);
}

TEST_F (RealDfuUtil, AnotherImageThanTheUpdatersIsNotRun)
{
    // The device compares with the image the updater carries; dfu-util writes another one.
    const auto other = std::filesystem::temp_directory_path() / "korvan-other-image.bin";
    {
        // This has the same length as the sample image, 49152 bytes, so the device can tell the
        // two apart only by their contents.
        auto bytes = pattern (49152, 9);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before dfu-util opens it.
        std::ofstream (other, std::ios::binary)
            .write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    }
    VirtualProduct device (bed, desk, 1, Model::korvan50, inDfuMode());
    const auto result = write (other.string());
    std::filesystem::remove (other);
    // The tool succeeds because it only transfers bytes. It is the device that finds the
    // difference, returns to normal mode and keeps its old version.
    EXPECT_EQ (result.exitCode, 0) << result.output;
    ASSERT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.dfuReport().imageCheck, "the flash differs from the image at 0x90000000");
    EXPECT_EQ (device.mcuVersion(), "1.2.0");
}

// Each case gives one device one fault and checks three views of it: the tool's exit code and
// messages, the mode the device ends in, and whether the new version runs.
TEST_F (RealDfuUtil, FaultsGiveTheToolsOwnErrors)
{
    struct Case
    {
        const char* name;
        DfuseFaults faults;
        int exitCode;
        std::vector<const char*> printed;
        // Whether the output must contain "File downloaded successfully". The reset after leave
        // has it together with a failing exit code, so the exit code alone does not tell whether
        // the image was written.
        bool marker;
        Mode modeAfter;
    };
    DfuseFaults gone;
    // This is less than the image's 49152 bytes, so the device disappears in the middle of the
    // download.
    gone.goneAfterBytes = 20000;
    DfuseFaults reset;
    reset.resetAtLeave = true;
    DfuseFaults busy;
    busy.busyClaims = 1;
    DfuseFaults stall;
    stall.stalledDownloads = 1;
    const std::vector<Case> cases{
        {"gone half way",
         gone,
         74,
         {"dfu-util: dfuse_download: libusb_control_transfer returned -4 (LIBUSB_ERROR_NO_DEVICE)",
          "dfu-util: Error during download"},
         false,
         Mode::off},
        {"reset at once after leave",
         reset,
         74,
         {"Submitting leave request...", "dfu-util: Error during download get_status"},
         true,
         Mode::normal},
        {"interface busy", busy, 74, {"dfu-util: Cannot claim interface - LIBUSB_ERROR_BUSY"}, false, Mode::dfu},
        {"first block stalled",
         stall,
         74,
         {"dfu-util: dfuse_download: libusb_control_transfer returned -9 (LIBUSB_ERROR_PIPE)",
          "dfu-util: Error during download"},
         false,
         Mode::dfu},
    };
    int port = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The port number is raised before use, so the cases sit at ports 1 to 4 of the desk hub,
        // each with a new product.
        VirtualProduct device (bed, desk, ++port, Model::korvan50, inDfuMode (c.faults));
        const auto result = write();
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        for (const auto* line : c.printed)
            EXPECT_TRUE (contains (result.output, line)) << line << "\n" << result.output;
        EXPECT_EQ (contains (result.output, "File downloaded successfully"), c.marker) << result.output;
        EXPECT_TRUE (device.waitForMode (c.modeAfter, 60s));
        const auto report = device.dfuReport();
        // Faults are the device's doing, not the program's.
        EXPECT_TRUE (report.protocolErrors.empty()) << joined (report.log);
        // Only the reset after leave ends in normal mode. There the image is complete and running;
        // in the other cases the old version must remain.
        if (c.modeAfter == Mode::normal)
        {
            EXPECT_EQ (report.imageCheck, "");
            EXPECT_EQ (device.mcuVersion(), versionOf (sampleImage()));
        }
        else
            EXPECT_EQ (device.mcuVersion(), "1.2.0");
        // Off the bus for the next case: with two DFU devices of one id dfu-util writes neither.
        device.powerOff();
    }
}

TEST_F (RealDfuUtil, AnUnlistedDeviceIsNotFound)
{
    DfuseFaults faults;
    faults.unlisted = true;
    VirtualProduct device (bed, desk, 1, Model::korvan50, inDfuMode (faults));
    const auto listing = run ({"-l"});
    EXPECT_FALSE (listing.output.contains ("Found DFU")) << listing.output;
    const auto result = write();
    // This is the same exit code as for the faults above, so only the printed text tells a missing
    // device from a failed download.
    EXPECT_EQ (result.exitCode, 74);
    EXPECT_TRUE (contains (result.output, "dfu-util: No DFU capable USB device available")) << result.output;
}
