/*
 * Plays the device's side of a serial line: a worker thread gathers incoming bytes into 24-byte
 * frames and answers each one as the fault in force demands. The setters and requests() share
 * their state with that thread under the mutex. answer() copies what it needs under the lock, then
 * writes, waits and runs callbacks without it, so a slow answer does not block a setter. The
 * worker ends on stop(), on a failed read or once a fault has taken the line down; after that
 * nothing is answered.
 */
#include "virtual/device/DeviceSimulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "virtual/device/UsbTestbed.h"

namespace virtual_device
{

namespace
{

/** A version text as the device sends it: at most 16 bytes. */
std::vector<std::uint8_t> versionBytes (std::string_view text)
{
    // Shorter texts are not padded here; the zeroed response frame does that. "1.0.0" fills bytes
    // 7 to 11 and leaves 12 to 22 at zero.
    return {text.begin(), text.begin() + static_cast<std::ptrdiff_t> (std::min<std::size_t> (text.size(), 16))};
}

} // namespace

DeviceSimulator::DeviceSimulator (int deviceFd, SimulatorSetup setup)
    : fd (deviceFd), fault (setup.fault), lateVersionAnswers (setup.lateVersionAnswers), dfuFault (setup.dfuFault),
      onEnterDfu (std::move (setup.onEnterDfu)), onVanish (std::move (setup.onVanish))
{
    // The line carries bytes as they are: no echo, no line editing, no newline translation.
    termios attributes{};
    if (::tcgetattr (fd, &attributes) == 0)
    {
        ::cfmakeraw (&attributes);
        ::tcsetattr (fd, TCSANOW, &attributes);
    }
    // Slots 0 and 2 stay empty, so a query for either gets a version of zeros only.
    versions[1] = versionBytes (setup.mcuVersion);
    versions[3] = versionBytes (setup.espVersion);
    // Started last, when all that serve() reads is in place; that is why the constructor needs no
    // lock.
    worker = std::thread ([this] { serve(); });
}

DeviceSimulator::~DeviceSimulator()
{
    stop();
}

void DeviceSimulator::stop()
{
    // The worker notices the flag at its next poll time-out or wait step. Calling this again does
    // no harm, but not from a callback: those run on the worker, which cannot join itself.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void DeviceSimulator::setVersionBytes (std::uint8_t component, std::vector<std::uint8_t> bytes)
{
    const std::scoped_lock lock (mutex);
    // The cut to 16 bytes keeps the version within bytes 7 to 22 of the response, clear of the end
    // byte at 23.
    bytes.resize (std::min<std::size_t> (bytes.size(), 16));
    versions[component & 3u] = std::move (bytes);
}

void DeviceSimulator::setVersionText (std::uint8_t component, std::string_view text)
{
    // Takes no lock itself: setVersionBytes does, and the mutex is not recursive.
    setVersionBytes (component, versionBytes (text));
}

void DeviceSimulator::setTypeByte (std::uint8_t type)
{
    const std::scoped_lock lock (mutex);
    typeByte = type;
}

void DeviceSimulator::setByte6 (std::uint8_t value)
{
    const std::scoped_lock lock (mutex);
    byte6 = value;
}

void DeviceSimulator::setFault (Fault newFault)
{
    const std::scoped_lock lock (mutex);
    fault = newFault;
}

void DeviceSimulator::setLateVersionAnswers (int count)
{
    const std::scoped_lock lock (mutex);
    lateVersionAnswers = count;
}

void DeviceSimulator::setDfuCommandFault (std::optional<Fault> newFault)
{
    const std::scoped_lock lock (mutex);
    dfuFault = newFault;
}

void DeviceSimulator::setOnEnterDfu (std::function<void()> callback)
{
    const std::scoped_lock lock (mutex);
    onEnterDfu = std::move (callback);
}

void DeviceSimulator::setOnVanish (std::function<void()> callback)
{
    const std::scoped_lock lock (mutex);
    onVanish = std::move (callback);
}

std::vector<Frame> DeviceSimulator::requests() const
{
    const std::scoped_lock lock (mutex);
    return received;
}

std::uint8_t DeviceSimulator::checksumOf (const Frame& frame)
{
    // For the default MCU answer "1.0.0" the sum is 126 + 96 + 0 + 237 = 459, which leaves 75
    // modulo 128, so the checksum is 53 and the total becomes 512, a multiple of 128.
    unsigned sum = frame[2] + frame[3] + frame[5];
    for (std::size_t i = 7; i <= 22; ++i)
        sum += frame[i];
    // The outer modulo turns 128 into 0 when the sum is already a multiple of 128, keeping the
    // result within seven bits.
    return static_cast<std::uint8_t> ((128u - sum % 128u) % 128u);
}

void DeviceSimulator::serve()
{
    Frame pending{};
    std::size_t filled = 0;
    // lineUp needs no lock because only this thread touches it, here and in answer().
    while (! stopping && lineUp)
    {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll (&entry, 1, 20);
        if (ready > 0 && (entry.revents & POLLIN) == 0)
        {
            // Nobody has the port open: the line reports a hang-up at once, so wait before asking again.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            continue;
        }
        if (ready <= 0)
            continue;

        // Asks only for the bytes still missing, so a request may come in pieces, say 10 and then
        // 14. Frames are cut by count alone, without a look at the start byte.
        const auto n = ::read (fd, pending.data() + filled, pending.size() - filled);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        filled += static_cast<std::size_t> (n);
        if (filled < pending.size())
            continue;
        filled = 0;
        answer (pending);
    }
}

void DeviceSimulator::answer (const Frame& request)
{
    Fault current;
    Frame response{};
    std::function<void()> afterDfu;
    std::function<void()> vanishing;
    {
        const std::scoped_lock lock (mutex);
        received.push_back (request);
        // dfuFault replaces the general fault for the enter-DFU command (0x7F) only. The late
        // count below overrides the fault for version queries (0x7E): with a count of 2, the third
        // query is the first to follow it.
        current = request[2] == 0x7F && dfuFault ? *dfuFault : fault;
        if (request[2] == 0x7E && lateVersionAnswers > 0)
        {
            --lateVersionAnswers;
            current = Fault::late;
        }
        response[0] = 0xF0;
        response[1] = 0x15;
        response[2] = request[2];
        response[3] = typeByte;
        response[6] = byte6;
        response[23] = 0xF7;
        if (request[2] == 0x7E)
        {
            const auto& version = versions[request[7] & 3u];
            std::copy (version.begin(), version.end(), response.begin() + 7);
        }
        else if (request[2] == 0x7F)
        {
            response[7] = 0x01;
            // Copied under the lock but called after its release, so the callback may use the
            // setters without a deadlock.
            afterDfu = onEnterDfu;
        }
        vanishing = onVanish;
    }
    // Computed once the type byte and version are in, since it covers both.
    response[4] = checksumOf (response);

    // Cases that break go on to the DFU callback below, so even a damaged answer to 0x7F sends the
    // device into DFU mode; cases that return skip it.
    switch (current)
    {
        case Fault::none: writeAll (response.data(), response.size()); break;
        case Fault::silence: return;
        case Fault::shortFrame: writeAll (response.data(), 20); break;
        case Fault::badChecksum:
            // The mask wraps 0x7F to 0, so the wrong checksum is still a 7-bit value.
            response[4] = static_cast<std::uint8_t> ((response[4] + 1) & 0x7F);
            writeAll (response.data(), response.size());
            break;
        case Fault::wrongType:
            response[3] = 0x61;
            // Recomputed so that the type byte is the only thing wrong with the frame.
            response[4] = checksumOf (response);
            writeAll (response.data(), response.size());
            break;
        case Fault::partialFrame: writeAll (response.data(), 10); break;
        case Fault::hangUp:
            hangUpLine (fd);
            lineUp = false;
            return;
        case Fault::vanish:
            lineUp = false;
            if (vanishing)
                vanishing();
            return;
        case Fault::partialGone:
        {
            writeAll (response.data(), 10);
            // The device resets at once: the line goes the moment the program holds the bytes, in the middle of
            // its read of the remaining ones.
            waitUntilRead();
            hangUpLine (fd);
            lineUp = false;
            break;
        }
        case Fault::late:
        {
            const auto due = std::chrono::steady_clock::now() + kLateAnswerDelay;
            // Sleeps in short steps so that stop() need not sit out the whole delay.
            while (! stopping && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (stopping)
                return;
            writeAll (response.data(), response.size());
            break;
        }
    }

    // The device acts on the command (and leaves the bus) only once its answer has been read, so that a reset
    // shortened for tests does not race the reader.
    if (afterDfu)
    {
        // This wait also ends at its time limit or on stop(), and the callback runs in those cases
        // too.
        waitUntilRead();
        afterDfu();
    }
}

void DeviceSimulator::waitUntilRead()
{
    waitUntilLineRead (fd, kReadWaitLimit, [this] { return stopping.load(); });
}

void DeviceSimulator::writeAll (const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        // A write may take only part of the data, so the loop goes on from there; an error other
        // than an interruption drops the rest silently.
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t> (n);
    }
}

} // namespace virtual_device
