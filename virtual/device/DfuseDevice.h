#pragma once

// The MCU in its USB DFU mode, as the maker's bootloader presents it: DFU 1.1 with the DfuSe extensions
// (set address pointer, page and mass erase, numbered blocks written at the pointer, leave by a zero-length
// download), one interface whose alternate setting's name carries the memory layout, and an external
// flash region at 0x90000000 that the MCU image is written to. Real programs (dfu-util through libusb) drive
// it through the device node that UsbTestbed::attachUsbModel() gives it.
//
// It keeps every byte written. Each request goes to its own log; a request the device finds wrong (a state
// the request is not allowed in, an address outside the flash, a write to flash that was not erased, a block
// out of order) is also a protocol error. After the leave request compareWith() tells whether the flash holds
// exactly an image. Faults (DfuseFaults) let it fail the way real devices do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "virtual/device/UsbDeviceModel.h"

namespace virtual_device
{

namespace dfuse
{

// DFU class requests.
inline constexpr std::uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4, kGetState = 5,
                              kAbort = 6;

enum class State : std::uint8_t
{
    appIdle = 0,
    appDetach = 1,
    dfuIdle = 2,
    dnloadSync = 3,
    dnBusy = 4,
    dnloadIdle = 5,
    manifestSync = 6,
    manifest = 7,
    manifestWaitReset = 8,
    uploadIdle = 9,
    error = 10,
};

enum class DfuStatus : std::uint8_t
{
    ok = 0x00,
    errTarget = 0x01,
    errWrite = 0x03,
    errErase = 0x04,
    errVerify = 0x07,
    errAddress = 0x08,
    errUnknown = 0x0e,
    errStalledPkt = 0x0f,
};

// DfuSe commands, sent as a download of block 0.
inline constexpr std::uint8_t kGetCommands = 0x00, kSetAddress = 0x21, kErase = 0x41, kReadUnprotect = 0x92;

} // namespace dfuse

/** What the device does wrong, as a real one may. */
struct DfuseFaults
{
    /** Leaves the bus once this many bytes of the image were written (a cable pulled half way). */
    std::optional<std::size_t> goneAfterBytes;
    /** Resets at once on the leave request, before the program can read the status that follows it. */
    bool resetAtLeave = false;
    /** The first this many programs find the interface claimed by another one (EBUSY). */
    int busyClaims = 0;
    /** The first this many programs have their first data block stalled. */
    int stalledDownloads = 0;
    /** The configuration the device reports calls its interface vendor-specific (a broken bootloader):
        dfu-util passes the device over, while sysfs still shows its DFU interface. */
    bool unlisted = false;
};

/** How long the device asks the program to wait (the poll timeout of its status answer) after each kind of
    download; dfu-util waits that long before it asks again. */
struct DfuseTiming
{
    std::uint32_t commandPollMs = 1;
    std::uint32_t blockPollMs = 2;
    std::uint32_t pageErasePollMs = 5;
    std::uint32_t massErasePollMs = 20;
};

struct DfuseIdentity
{
    std::uint16_t vid = 0x2bd9;
    std::uint16_t pid = 0x0504;
    std::uint16_t bcdDevice = 0x0200;
    std::string manufacturer = "Tessaline";
    std::string product = "DFU Mode";
    std::string serial = "205E37A85841";
};

class DfuseDevice final : public UsbDeviceModel
{
public:
    static constexpr std::uint32_t kFlashBase = 0x90000000;
    static constexpr std::uint32_t kPageSize = 64 * 1024;
    static constexpr std::uint32_t kPageCount = 128;
    static constexpr std::uint32_t kFlashSize = kPageSize * kPageCount;
    static constexpr std::uint16_t kTransferSize = 2048;
    /** The name of the only alternate setting, with its memory layout: 128 erasable pages of 64 KiB. */
    static constexpr const char* kFlashName = "@External Flash  /0x90000000/128*064Kg";

    explicit DfuseDevice (DfuseIdentity identity = {}, DfuseFaults faults = {}, DfuseTiming timing = {});

    /** The device and configuration descriptors, as sysfs shows them in the device's "descriptors" file. */
    std::vector<std::uint8_t> descriptors() const;

    /** Called (on the caller's thread of the request) once the device has accepted the leave request and
        answered with dfuMANIFEST: it now restarts its application. Must not block. */
    void setOnLeave (std::function<void()> callback);
    /** Called when a fault makes the device leave the bus by itself. Must not block. */
    void setOnGone (std::function<void()> callback);

    /** The device left the bus: every further request fails with ENODEV. */
    void disconnect();

    int claimInterface (int number) override;
    int releaseInterface (int number) override;
    int setInterface (int number, int alternate) override;
    int resetDevice() override;
    ControlReply control (const ControlSetup& setup, std::span<const std::uint8_t> data) override;
    bool present() const override;

    /** One line per request and what the device made of it. */
    std::vector<std::string> log() const;
    /** The lines of the requests the device found wrong; empty when the program drove it correctly. */
    std::vector<std::string> protocolErrors() const;
    /** Bytes written into the flash since the device appeared. */
    std::size_t bytesWritten() const;
    int leaveRequests() const;

    /** Empty when the flash holds exactly the image at kFlashBase and nothing else was written; otherwise
        what differs. */
    std::string compareWith (const std::vector<std::uint8_t>& image) const;
    /** The flash from kFlashBase + offset (erased bytes read 0xff). */
    std::vector<std::uint8_t> flash (std::size_t offset, std::size_t size) const;

private:
    ControlReply standardRequest (const ControlSetup& setup);
    ControlReply dfuRequest (const ControlSetup& setup, std::span<const std::uint8_t> data);
    ControlReply getStatus();
    void executePendingDownload();
    void execute (const std::vector<std::uint8_t>& command);
    void writeBlock (std::uint16_t block, const std::vector<std::uint8_t>& bytes);
    /** The device rejects a request: logged as a protocol error, the device enters dfuERROR. */
    ControlReply reject (const std::string& why, dfuse::DfuStatus status = dfuse::DfuStatus::errStalledPkt);
    void fail (const std::string& why, dfuse::DfuStatus status);
    void note (const std::string& line);
    std::string stringDescriptor (std::uint8_t index) const;

    const DfuseIdentity identity;
    const DfuseFaults faults;
    const DfuseTiming timing;

    mutable std::mutex mutex;
    bool onBus = true;
    dfuse::State state = dfuse::State::dfuIdle;
    dfuse::DfuStatus status = dfuse::DfuStatus::ok;
    std::uint32_t pollTimeoutMs = 0;
    bool claimed = false;
    int claims = 0;
    std::uint32_t addressPointer = kFlashBase;
    std::optional<std::uint16_t> pendingBlock;
    std::vector<std::uint8_t> pendingData;
    bool stalledThisClaim = false;
    std::vector<std::uint8_t> memory;
    std::map<std::uint32_t, std::uint32_t> written; // offset -> end of each written run, merged
    std::size_t writtenBytes = 0;
    int leaves = 0;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
    std::function<void()> onLeave;
    std::function<void()> onGone;
};

} // namespace virtual_device
