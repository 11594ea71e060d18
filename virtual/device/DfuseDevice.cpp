/*
 * Plays the USB device side of a firmware download against an in-memory flash, recording every
 * accepted or refused step so a test can inspect it afterwards. A control transfer enters through
 * control(), which sends it to the descriptor answers or to the DFU state machine. A download is
 * only stored when it arrives; the GETSTATUS that follows carries it out, and a second GETSTATUS
 * ends the busy phase. The public calls that touch changing state take the one mutex, while the
 * private helpers expect it to be held already. Once the device is off the bus nothing puts it
 * back, so a new appearance needs a new object.
 */
#include "virtual/device/DfuseDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace virtual_device
{

namespace
{

using dfuse::DfuStatus;
using dfuse::State;

constexpr std::uint8_t kDfuFunctionalDescriptor = 0x21;
constexpr std::uint8_t kStringIndexManufacturer = 1, kStringIndexProduct = 2, kStringIndexSerial = 3,
                       kStringIndexAlt0 = 4;

// The digits argument is a minimum width: hex (0x21, 4) gives "0x0021", and a larger value is
// printed in full. Eight digits with the prefix and terminator take 11 bytes of the buffer.
std::string hex (std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%0*x", digits, value);
    return text;
}

const char* stateName (State s)
{
    switch (s)
    {
        case State::appIdle: return "appIDLE";
        case State::appDetach: return "appDETACH";
        case State::dfuIdle: return "dfuIDLE";
        case State::dnloadSync: return "dfuDNLOAD-SYNC";
        case State::dnBusy: return "dfuDNBUSY";
        case State::dnloadIdle: return "dfuDNLOAD-IDLE";
        case State::manifestSync: return "dfuMANIFEST-SYNC";
        case State::manifest: return "dfuMANIFEST";
        case State::manifestWaitReset: return "dfuMANIFEST-WAIT-RESET";
        case State::uploadIdle: return "dfuUPLOAD-IDLE";
        case State::error: return "dfuERROR";
    }
    return "?";
}

// USB and DFU fields are little-endian, so the low byte goes first: 0x011a becomes 1a 01.
void put16 (std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back (static_cast<std::uint8_t> (value & 0xff));
    out.push_back (static_cast<std::uint8_t> (value >> 8));
}

// The caller must make sure that four bytes exist from at onwards; execute() does so by checking
// the command size first. The casts come before the shifts because a byte would otherwise be
// promoted to a signed int, which a top byte such as 0x90 overflows when shifted by 24.
std::uint32_t le32 (const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t> (bytes[at]) | static_cast<std::uint32_t> (bytes[at + 1]) << 8 |
           static_cast<std::uint32_t> (bytes[at + 2]) << 16 | static_cast<std::uint32_t> (bytes[at + 3]) << 24;
}

/** What the flash held before anything was erased: never 0xff, so a write without an erase is seen. */
std::uint8_t oldContent (std::size_t offset)
{
    // The remainder is at most 250. As 251 does not divide the page size, pages also start with
    // different bytes: page 0 with 0, page 1 with 25.
    return static_cast<std::uint8_t> (offset % 251);
}

} // namespace

DfuseDevice::DfuseDevice (DfuseIdentity deviceIdentity, DfuseFaults deviceFaults, DfuseTiming deviceTiming)
    : identity (std::move (deviceIdentity)), faults (deviceFaults), timing (deviceTiming), memory (kFlashSize)
{
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = oldContent (i);
}

// Takes no lock, as it reads only members that are const after construction. That also lets
// standardRequest() call it while control() holds the mutex. standardRequest() cuts this array by
// position: the first 18 bytes are the device descriptor and the last 9 the DFU functional
// descriptor, so a change of layout here must be followed there.
std::vector<std::uint8_t> DfuseDevice::descriptors() const
{
    std::vector<std::uint8_t> d;
    // Device descriptor.
    d.insert (d.end(), {18, 0x01});
    put16 (d, 0x0200); // bcdUSB
    d.insert (d.end(), {0x00, 0x00, 0x00, 64});
    put16 (d, identity.vid);
    put16 (d, identity.pid);
    put16 (d, identity.bcdDevice);
    d.insert (d.end(), {kStringIndexManufacturer, kStringIndexProduct, kStringIndexSerial, 1});

    // Configuration: one interface with one alternate setting, then the DFU functional descriptor. (With a
    // second alternate setting dfu-util refuses a download without -a: "More than one DFU capable USB device
    // found!")
    const std::size_t configStart = d.size();
    // The two zeros after the type byte are a placeholder for the total length, which is known
    // only after the last descriptor is appended.
    d.insert (d.end(), {9, 0x02, 0, 0, 1, 1, 0, 0xc0, 50});
    d.insert (d.end(), {9, 0x04, 0, 0, 0, static_cast<std::uint8_t> (faults.unlisted ? 0xff : 0xfe), 0x01, 0x02,
                        kStringIndexAlt0});
    // bmAttributes: can download, can upload, will detach; detach timeout 255 ms; DfuSe version 1.1a.
    d.insert (d.end(), {9, kDfuFunctionalDescriptor, 0x0b});
    put16 (d, 255);
    put16 (d, kTransferSize);
    put16 (d, 0x011a);
    // Counts the configuration, interface and functional descriptors together, 9 + 9 + 9 = 27, so
    // the placeholder becomes 1b 00. A host uses this number to decide how much to read.
    const auto total = static_cast<std::uint16_t> (d.size() - configStart);
    d[configStart + 2] = static_cast<std::uint8_t> (total & 0xff);
    d[configStart + 3] = static_cast<std::uint8_t> (total >> 8);
    return d;
}

void DfuseDevice::setOnLeave (std::function<void()> callback)
{
    const std::scoped_lock lock (mutex);
    onLeave = std::move (callback);
}

void DfuseDevice::setOnGone (std::function<void()> callback)
{
    const std::scoped_lock lock (mutex);
    onGone = std::move (callback);
}

// Only marks the device as gone. The onGone callback is not called here, as it is meant for
// departures the device causes by itself.
void DfuseDevice::disconnect()
{
    const std::scoped_lock lock (mutex);
    onBus = false;
}

bool DfuseDevice::present() const
{
    const std::scoped_lock lock (mutex);
    return onBus;
}

int DfuseDevice::claimInterface (int number)
{
    const std::scoped_lock lock (mutex);
    if (! onBus)
        return ENODEV;
    if (number != 0)
    {
        note ("claim interface " + std::to_string (number) + ": no such interface");
        return ENOENT;
    }
    // Counts attempts, refused ones included. With busyClaims = 2 the first two calls return EBUSY
    // and the third is granted; the stall fault in dfuRequest() later subtracts busyClaims to get
    // the number of granted claims.
    ++claims;
    if (claims <= faults.busyClaims)
    {
        note ("claim interface 0: busy (fault)");
        return EBUSY;
    }
    claimed = true;
    // Each granted claim stands for a new program, so the stall fault may strike once more.
    stalledThisClaim = false;
    note ("claim interface 0");
    return 0;
}

int DfuseDevice::releaseInterface (int number)
{
    const std::scoped_lock lock (mutex);
    if (! onBus)
        return ENODEV;
    note ("release interface " + std::to_string (number));
    // Only the claim ends. The DFU state, address pointer and any pending block stay, and the next
    // program to claim the interface finds them as they were left.
    claimed = false;
    return 0;
}

int DfuseDevice::setInterface (int number, int alt)
{
    const std::scoped_lock lock (mutex);
    if (! onBus)
        return ENODEV;
    if (number != 0 || alt != 0)
    {
        // Recorded as a protocol error without going through fail(), so the DFU state does not
        // change to dfuERROR.
        errors.push_back ("set interface " + std::to_string (number) + " alt " + std::to_string (alt) +
                          ": no such alternate setting");
        note (errors.back());
        return EINVAL;
    }
    note ("set interface 0 alt " + std::to_string (alt));
    return 0;
}

int DfuseDevice::resetDevice()
{
    const std::scoped_lock lock (mutex);
    if (! onBus)
        return ENODEV;
    // Only logged: the DFU state, the claim and the flash contents survive the reset.
    note ("USB reset");
    return 0;
}

ControlReply DfuseDevice::control (const ControlSetup& setup, std::span<const std::uint8_t> data)
{
    // The callback is copied under the lock but run after it is released. The mutex is not
    // recursive, so a callback that called back into this device, for instance disconnect(), would
    // otherwise deadlock.
    std::function<void()> after;
    ControlReply reply;
    {
        const std::scoped_lock lock (mutex);
        if (! onBus)
            return ControlReply::gone();
        // Bits 5 and 6 of the request type tell standard (0x00) from class (0x20) requests, and
        // the low five bits name the recipient, 1 being an interface. DFU requests therefore
        // arrive as 0x21 (out) or 0xa1 (in).
        const auto type = setup.requestType & 0x60;
        if (type == 0x00)
            reply = standardRequest (setup);
        else if (type == 0x20 && (setup.requestType & 0x1f) == 0x01)
        {
            // dfuRequest() reports a leave or a departure only through these members, so they are
            // compared before and after. The leave is tested first: with resetAtLeave the counter
            // rises and the bus is lost in the same request, and only onLeave must run.
            const auto leavesBefore = leaves;
            const bool wasOnBus = onBus;
            reply = dfuRequest (setup, data);
            if (leaves != leavesBefore)
                after = onLeave;
            else if (wasOnBus && ! onBus)
                after = onGone;
        }
        else
            reply = reject ("request type " + hex (setup.requestType, 2) + " request " + hex (setup.request, 2) +
                            ": not a request this device knows");
    }
    if (after)
        after();
    return reply;
}

// Unsupported standard requests are stalled and logged but are not protocol errors, since a host
// may probe for optional descriptors. The DFU state is not affected, and no claim is needed.
ControlReply DfuseDevice::standardRequest (const ControlSetup& setup)
{
    constexpr std::uint8_t kGetDescriptor = 6;
    if (setup.request != kGetDescriptor || ! setup.isIn())
    {
        note ("standard request " + hex (setup.request, 2) + ": stalled");
        return ControlReply::stalled();
    }
    const auto type = static_cast<std::uint8_t> (setup.value >> 8);
    const auto index = static_cast<std::uint8_t> (setup.value & 0xff);
    std::vector<std::uint8_t> out;
    if (type == 0x01 || type == 0x02)
    {
        // Splits the combined array at byte 18, the fixed length of a device descriptor; the rest
        // is the whole configuration.
        const auto all = descriptors();
        out = type == 0x01 ? std::vector<std::uint8_t> (all.begin(), all.begin() + 18)
                           : std::vector<std::uint8_t> (all.begin() + 18, all.end());
    }
    else if (type == 0x03 && index == 0)
    {
        out = {4, 0x03, 0x09, 0x04}; // English (United States)
    }
    else if (type == 0x03)
    {
        const auto text = stringDescriptor (index);
        if (text.empty())
        {
            note ("string descriptor " + std::to_string (index) + ": none, stalled");
            return ControlReply::stalled();
        }
        // The length byte covers the two header bytes and two bytes per character: "DFU Mode" has
        // 8 characters and gives 18. Each char is widened to one UTF-16 unit, which is right for
        // ASCII text.
        out.push_back (static_cast<std::uint8_t> (2 + 2 * text.size()));
        out.push_back (0x03);
        for (const char c : text)
            put16 (out, static_cast<std::uint8_t> (c));
    }
    else if (type == kDfuFunctionalDescriptor)
    {
        const auto all = descriptors();
        out.assign (all.end() - 9, all.end());
    }
    else
    {
        note ("descriptor type " + hex (type, 2) + ": none, stalled");
        return ControlReply::stalled();
    }
    // A host often asks for the first 9 bytes of the configuration to learn its total length, then
    // asks again for all 27. Both reads are answered from the same data, cut to the requested
    // length.
    if (out.size() > setup.length)
        out.resize (setup.length);
    note ("get descriptor " + hex (setup.value, 4) + " (" + std::to_string (out.size()) + " bytes)");
    return {ControlReply::Outcome::done, std::move (out)};
}

// An empty result makes standardRequest() stall, so an identity string left empty looks to the
// host like a missing one.
std::string DfuseDevice::stringDescriptor (std::uint8_t index) const
{
    switch (index)
    {
        case kStringIndexManufacturer: return identity.manufacturer;
        case kStringIndexProduct: return identity.product;
        case kStringIndexSerial: return identity.serial;
        case kStringIndexAlt0: return kFlashName;
        default: return {};
    }
}

ControlReply DfuseDevice::dfuRequest (const ControlSetup& setup, std::span<const std::uint8_t> data)
{
    // For class requests to an interface, wIndex holds the interface number, and 0 is the only one
    // here.
    if (setup.index != 0)
        return reject ("DFU request " + std::to_string (setup.request) + " for interface " +
                       std::to_string (setup.index));
    if (! claimed)
        return reject ("DFU request " + std::to_string (setup.request) + " without the interface claimed");

    switch (setup.request)
    {
        case dfuse::kGetStatus: return getStatus();

        case dfuse::kGetState:
            note (std::string ("GETSTATE: ") + stateName (state));
            return {ControlReply::Outcome::done, {static_cast<std::uint8_t> (state)}};

        case dfuse::kClrStatus:
            // This is the way out of dfuERROR, because ABORT and DNLOAD are refused in that state.
            if (state != State::error)
                return reject (std::string ("CLRSTATUS in ") + stateName (state));
            state = State::dfuIdle;
            status = DfuStatus::ok;
            note ("CLRSTATUS: dfuIDLE");
            return {};

        case dfuse::kAbort:
            // Drops a block that was sent but not yet carried out, and returns to dfuIDLE. The
            // address pointer keeps its value. A program also needs this step between an upload
            // and a download, as DNLOAD is refused in dfuUPLOAD-IDLE.
            if (state != State::dfuIdle && state != State::dnloadIdle && state != State::uploadIdle &&
                state != State::dnloadSync && state != State::manifestSync)
                return reject (std::string ("ABORT in ") + stateName (state));
            state = State::dfuIdle;
            pendingBlock.reset();
            note ("ABORT: dfuIDLE");
            return {};

        case dfuse::kDnload:
        {
            if (state != State::dfuIdle && state != State::dnloadIdle)
                return reject (std::string ("DNLOAD block ") + std::to_string (setup.value) + " in " +
                               stateName (state));
            if (data.size() != setup.length)
                return reject ("DNLOAD with " + std::to_string (data.size()) + " bytes for wLength " +
                               std::to_string (setup.length));
            if (setup.length == 0)
            {
                // DfuSe: a zero-length download leaves DFU mode, to the address pointer.
                state = State::manifestSync;
                note ("DNLOAD zero length: leave request, jump to " + hex (addressPointer, 8));
                if (faults.resetAtLeave)
                {
                    note ("resets at once (fault)");
                    // Counted here because the GETSTATUS that would count it can no longer reach
                    // the device. The request itself still succeeds, so the program notices the
                    // loss only at its next request.
                    ++leaves;
                    onBus = false;
                }
                return {};
            }
            if (setup.value == 1)
                return reject ("DNLOAD of block 1, which DfuSe does not use");
            if (setup.length > kTransferSize)
                return reject ("DNLOAD of " + std::to_string (setup.length) + " bytes, more than the transfer size");
            // The check comes before the write and includes the incoming block, so the flash never
            // holds more than the limit. With a limit of 5000 and blocks of 2048, two blocks are
            // stored (4096) and the third, which would make 6144, takes the device off the bus.
            if (setup.value >= 2 && faults.goneAfterBytes && writtenBytes + setup.length > *faults.goneAfterBytes)
            {
                note ("DNLOAD block " + std::to_string (setup.value) + ": leaves the bus (fault) after " +
                      std::to_string (writtenBytes) + " bytes");
                onBus = false;
                return ControlReply::gone();
            }
            // Block 0 is exempt, so erase and address commands still work. With busyClaims = 1 and
            // stalledDownloads = 1, the second claim is the first granted one and 2 - 1 <= 1
            // stalls its first data block; the third claim gives 2 and is spared. stalledThisClaim
            // lets a retry within the same claim pass.
            if (setup.value >= 2 && claims - faults.busyClaims <= faults.stalledDownloads && ! stalledThisClaim)
            {
                stalledThisClaim = true;
                note ("DNLOAD block " + std::to_string (setup.value) + ": stalled (fault)");
                // Set directly instead of through reject(), because the program did nothing wrong
                // and the protocol error list must stay empty.
                state = State::error;
                status = DfuStatus::errStalledPkt;
                return ControlReply::stalled();
            }
            pendingBlock = setup.value;
            // The data is copied because the span belongs to the caller, while the block is
            // carried out in a later GETSTATUS request.
            pendingData.assign (data.begin(), data.end());
            state = State::dnloadSync;
            note ("DNLOAD block " + std::to_string (setup.value) + ", " + std::to_string (setup.length) + " bytes");
            return {};
        }

        case dfuse::kUpload:
        {
            if (state != State::dfuIdle && state != State::uploadIdle)
                return reject (std::string ("UPLOAD in ") + stateName (state));
            std::vector<std::uint8_t> out;
            if (setup.value == 0)
                out = {dfuse::kGetCommands, dfuse::kSetAddress, dfuse::kErase, dfuse::kReadUnprotect};
            else if (setup.value >= 2)
            {
                // Numbered blocks start at 2: with the pointer at 0x90000000, block 2 reads from
                // there and block 3 from 0x90000800. The sum is made in 64 bits so that a high
                // pointer cannot wrap round to an address inside the flash. writeBlock() uses the
                // same rule.
                const std::uint64_t start =
                    addressPointer + static_cast<std::uint64_t> (setup.value - 2) * kTransferSize;
                if (start < kFlashBase || start + setup.length > std::uint64_t{kFlashBase} + kFlashSize)
                    return reject ("UPLOAD at " + hex (static_cast<std::uint32_t> (start), 8) + ", outside the flash",
                                   DfuStatus::errAddress);
                const auto at = static_cast<std::size_t> (start - kFlashBase);
                out.assign (memory.begin() + static_cast<std::ptrdiff_t> (at),
                            memory.begin() + static_cast<std::ptrdiff_t> (at + setup.length));
            }
            else
                return reject ("UPLOAD of block 1");
            if (out.size() > setup.length)
                out.resize (setup.length);
            state = State::uploadIdle;
            note ("UPLOAD block " + std::to_string (setup.value) + ", " + std::to_string (out.size()) + " bytes");
            return {ControlReply::Outcome::done, std::move (out)};
        }

        case dfuse::kDetach: return reject ("DETACH in DFU mode");

        default: return reject ("DFU request " + std::to_string (setup.request) + ": unknown");
    }
}

// Asking for the status is what drives the state machine. After a DNLOAD the first call performs
// it and answers dfuDNBUSY with the time to wait; the second answers dfuDNLOAD-IDLE, and only then
// is another DNLOAD accepted. If the work failed, the first call already answers dfuERROR.
ControlReply DfuseDevice::getStatus()
{
    switch (state)
    {
        case State::dnloadSync: executePendingDownload(); break;
        case State::dnBusy:
            state = State::dnloadIdle;
            pollTimeoutMs = 0;
            break;
        case State::manifestSync:
            state = State::manifest;
            pollTimeoutMs = 0;
            ++leaves;
            break;
        default: break;
    }
    note (std::string ("GETSTATUS: ") + stateName (state) + ", status " + std::to_string (static_cast<int> (status)) +
          ", poll " + std::to_string (pollTimeoutMs) + " ms");
    // The answer is six bytes: status, a 24-bit poll timeout with its low byte first, the state,
    // and a string index of 0. A timeout of 20 ms is sent as 14 00 00.
    return {ControlReply::Outcome::done,
            {static_cast<std::uint8_t> (status), static_cast<std::uint8_t> (pollTimeoutMs & 0xff),
             static_cast<std::uint8_t> ((pollTimeoutMs >> 8) & 0xff),
             static_cast<std::uint8_t> ((pollTimeoutMs >> 16) & 0xff), static_cast<std::uint8_t> (state), 0}};
}

void DfuseDevice::executePendingDownload()
{
    const auto block = pendingBlock.value_or (0);
    const auto bytes = std::move (pendingData);
    pendingBlock.reset();
    pendingData.clear();
    // Must come before the work, as fail() replaces it with dfuERROR; set afterwards, it would
    // hide the failure.
    state = State::dnBusy;
    if (block == 0)
        execute (bytes);
    else
        writeBlock (block, bytes);
}

void DfuseDevice::execute (const std::vector<std::uint8_t>& command)
{
    if (command.empty())
        return fail ("DfuSe command without a command byte", DfuStatus::errTarget);
    const auto code = command[0];
    if (code == dfuse::kSetAddress && command.size() == 5)
    {
        // Any address is accepted here. The range is checked when a block is written or read,
        // since the final address also depends on the block number.
        addressPointer = le32 (command, 1);
        pollTimeoutMs = timing.commandPollMs;
        note ("set address pointer " + hex (addressPointer, 8));
        return;
    }
    if (code == dfuse::kErase && command.size() == 1)
    {
        // Erasing changes only the bytes; the written ranges and the byte count keep what was
        // written earlier.
        std::fill (memory.begin(), memory.end(), std::uint8_t{0xff});
        pollTimeoutMs = timing.massErasePollMs;
        note ("mass erase");
        return;
    }
    if (code == dfuse::kErase && command.size() == 5)
    {
        const auto address = le32 (command, 1);
        // The lower bound is tested first because the subtraction is unsigned and would wrap for
        // an address below the flash.
        if (address < kFlashBase || address - kFlashBase >= kFlashSize)
            return fail ("erase page at " + hex (address, 8) + ", outside the flash", DfuStatus::errAddress);
        // Integer division rounds down to the page start, so an address inside a page erases the
        // whole page: 0x90012345 has offset 0x12345, and the page from 0x90010000 is cleared.
        const auto page = (address - kFlashBase) / kPageSize * kPageSize;
        std::fill_n (memory.begin() + page, kPageSize, std::uint8_t{0xff});
        pollTimeoutMs = timing.pageErasePollMs;
        note ("erase page " + hex (kFlashBase + page, 8));
        return;
    }
    if (code == dfuse::kReadUnprotect && command.size() == 1)
        return fail ("read unprotect, which this device does not allow", DfuStatus::errTarget);
    fail ("DfuSe command " + hex (code, 2) + " with " + std::to_string (command.size()) + " bytes: unknown",
          DfuStatus::errTarget);
}

// Bounds and erased state are checked for the whole block before a byte is copied, so a refused
// block leaves the flash, the ranges and the byte count as they were. The caller passes a block
// number of 2 or more.
void DfuseDevice::writeBlock (std::uint16_t block, const std::vector<std::uint8_t>& bytes)
{
    const std::uint64_t start = addressPointer + static_cast<std::uint64_t> (block - 2) * kTransferSize;
    if (start < kFlashBase || start + bytes.size() > std::uint64_t{kFlashBase} + kFlashSize)
        return fail ("block " + std::to_string (block) + " at " + hex (static_cast<std::uint32_t> (start), 8) +
                         ", outside the flash",
                     DfuStatus::errAddress);
    const auto at = static_cast<std::size_t> (start - kFlashBase);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (memory[at + i] != 0xff)
            return fail ("block " + std::to_string (block) + " at " + hex (static_cast<std::uint32_t> (start), 8) +
                             ": flash at " + hex (static_cast<std::uint32_t> (start + i), 8) + " not erased",
                         DfuStatus::errWrite);

    std::copy (bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t> (at));
    writtenBytes += bytes.size();
    // Merge the run into the written ranges.
    auto begin = static_cast<std::uint32_t> (at);
    auto end = static_cast<std::uint32_t> (at + bytes.size());
    // Finds the first run that starts after this block, then steps back if the run before it
    // reaches or touches the block. With 0-2048 stored and a block at 2048, that run ends exactly
    // at 2048 and is taken in, giving 0-4096.
    auto next = written.upper_bound (begin);
    if (next != written.begin() && std::prev (next)->second >= begin)
        --next;
    // Absorbs each run that overlaps or touches the growing range, so the map holds only separate
    // runs with gaps between them. compareWith() relies on this to see a complete image as one
    // run.
    while (next != written.end() && next->first <= end)
    {
        begin = std::min (begin, next->first);
        end = std::max (end, next->second);
        next = written.erase (next);
    }
    written[begin] = end;
    pollTimeoutMs = timing.blockPollMs;
    note ("wrote block " + std::to_string (block) + " at " + hex (static_cast<std::uint32_t> (start), 8) + ", " +
          std::to_string (bytes.size()) + " bytes");
}

ControlReply DfuseDevice::reject (const std::string& why, DfuStatus newStatus)
{
    fail (why, newStatus);
    return ControlReply::stalled();
}

// Enters dfuERROR, where GETSTATUS and GETSTATE still answer but DNLOAD, UPLOAD and ABORT are
// refused until CLRSTATUS. The timeout is cleared so that the program is not told to wait for work
// that was not done.
void DfuseDevice::fail (const std::string& why, DfuStatus newStatus)
{
    errors.push_back (why);
    note ("wrong request: " + why);
    state = State::error;
    status = newStatus;
    pollTimeoutMs = 0;
}

// Takes no lock: the caller holds the mutex, and locking it again would deadlock.
void DfuseDevice::note (const std::string& line)
{
    requests.push_back (line);
}

// Returns a copy, so the caller can read it while further requests add lines.
std::vector<std::string> DfuseDevice::log() const
{
    const std::scoped_lock lock (mutex);
    return requests;
}

std::vector<std::string> DfuseDevice::protocolErrors() const
{
    const std::scoped_lock lock (mutex);
    return errors;
}

std::size_t DfuseDevice::bytesWritten() const
{
    const std::scoped_lock lock (mutex);
    return writtenBytes;
}

int DfuseDevice::leaveRequests() const
{
    const std::scoped_lock lock (mutex);
    return leaves;
}

std::string DfuseDevice::compareWith (const std::vector<std::uint8_t>& image) const
{
    const std::scoped_lock lock (mutex);
    if (image.empty())
        return "the image is empty";
    if (image.size() > memory.size())
        return "the image of " + std::to_string (image.size()) + " bytes is larger than the flash";
    // Checks coverage before content: one run must start at offset 0 and end at the image size. An
    // image of 5000 bytes sent as 2048, 2048 and 904 merges into 0-5000 and passes; a missing
    // block leaves two runs, and padding past the end makes the run too long. Both are reported
    // with their addresses.
    if (written.size() != 1 || written.begin()->first != 0 || written.begin()->second != image.size())
    {
        std::string runs;
        for (const auto& [begin, end] : written)
            runs += " " + hex (kFlashBase + begin, 8) + "-" + hex (kFlashBase + end, 8);
        return "written " + (runs.empty() ? std::string (" nothing") : runs) + ", the image spans " +
               hex (kFlashBase, 8) + "-" + hex (kFlashBase + static_cast<std::uint32_t> (image.size()), 8);
    }
    const auto mismatch = std::mismatch (image.begin(), image.end(), memory.begin());
    if (mismatch.first != image.end())
        return "the flash differs from the image at " +
               hex (kFlashBase + static_cast<std::uint32_t> (mismatch.first - image.begin()), 8);
    return {};
}

std::vector<std::uint8_t> DfuseDevice::flash (std::size_t offset, std::size_t size) const
{
    const std::scoped_lock lock (mutex);
    // Clamps the offset first, so the subtraction below cannot wrap. An offset past the end gives
    // an empty result, and a range that runs over the end is shortened.
    offset = std::min (offset, memory.size());
    size = std::min (size, memory.size() - offset);
    return {memory.begin() + static_cast<std::ptrdiff_t> (offset),
            memory.begin() + static_cast<std::ptrdiff_t> (offset + size)};
}

} // namespace virtual_device
