#pragma once

// The device's MCU on the far end of a simulated command port: answers the 24-byte version query
// and the enter-DFU command, or misbehaves in a chosen way.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace virtual_device
{

using Frame = std::array<std::uint8_t, 24>;

/** How the device answers a request. */
enum class Fault
{
    none,         // a well-formed response
    silence,      // no answer at all
    shortFrame,   // the first 20 bytes of the response only
    badChecksum,  // checksum byte off by one
    wrongType,    // type byte 0x61
    partialFrame, // 10 bytes, then silence
    hangUp,       // the line hangs up instead of answering (the device left)
    vanish,       // no answer: the command port leaves the bus in the middle of the exchange (see setOnVanish)
    late,         // a well-formed response, but only kLateAnswerDelay after the request
    partialGone,  // 10 bytes, then the line hangs up as the device leaves the bus, as soon as the program has read
                  // them; after the enter-DFU command the device goes on into DFU mode
};

/** How long a late answer takes: longer than the updater's read time-out of 2000 ms. */
inline constexpr std::chrono::milliseconds kLateAnswerDelay{2500};

/** How long an answer that the device acts on once it is read (the partial answer of Fault::partialGone, then the
    line hangs up and discards what is unread; the enter-DFU acknowledgement, then the device resets) waits at most
    for the program to read it. Only against a program that never reads: a busy machine reads far sooner. */
inline constexpr std::chrono::milliseconds kReadWaitLimit{30000};

/** How a simulator answers from its first request on (the setters below change it later). */
struct SimulatorSetup
{
    std::string mcuVersion = "1.0.0";
    std::string espVersion = "1.0.0";
    Fault fault = Fault::none;
    std::optional<Fault> dfuFault;
    int lateVersionAnswers = 0;
    std::function<void()> onEnterDfu;
    std::function<void()> onVanish;
};

class DeviceSimulator
{
public:
    /** Serves the line whose testbed end is deviceFd as the setup says; starts at once. A program may open the
        line the moment it is on the bus, so whatever the device answers is set before the first request is read. */
    explicit DeviceSimulator (int deviceFd, SimulatorSetup setup = {});
    ~DeviceSimulator();
    DeviceSimulator (const DeviceSimulator&) = delete;
    DeviceSimulator& operator= (const DeviceSimulator&) = delete;

    /** Stops answering; returns once the serving thread has ended. */
    void stop();

    /** The version bytes (at most 16, padded with zero bytes) for component 1 (MCU) or 3 (module). */
    void setVersionBytes (std::uint8_t component, std::vector<std::uint8_t> bytes);
    void setVersionText (std::uint8_t component, std::string_view text);

    /** The response's type byte (0x60 by default; the device may also send 0x70). */
    void setTypeByte (std::uint8_t type);

    /** Byte 6 of responses, outside the checksum (0 by default). */
    void setByte6 (std::uint8_t value);

    void setFault (Fault fault);

    /** The first count version queries are answered only after the read time-out (Fault::late), whatever the
        fault above; later ones as it says. */
    void setLateVersionAnswers (int count);

    /** How the enter-DFU command alone is answered, in place of the fault above (none: as the others).
        Silence and hangUp leave the MCU in normal mode: the callback below is not called. */
    void setDfuCommandFault (std::optional<Fault> fault);

    /** Called on the serving thread after the enter-DFU command has been answered and the answer read. */
    void setOnEnterDfu (std::function<void()> callback);

    /** Called on the serving thread when a request meets Fault::vanish; the callback takes the port off the
        bus (not on this thread: removing the port stops the simulator). The simulator serves no more. */
    void setOnVanish (std::function<void()> callback);

    /** The request frames received so far. */
    std::vector<Frame> requests() const;

    /** The checksum rule of the device: the 7-bit two's complement of bytes 2, 3, 5 and 7 to 22. */
    static std::uint8_t checksumOf (const Frame& frame);

private:
    void serve();
    void answer (const Frame& request);
    void writeAll (const std::uint8_t* data, std::size_t size);
    /** Waits until the program at the other end has read everything written to the line, at most
        kReadWaitLimit, or until the simulator stops. */
    void waitUntilRead();

    const int fd;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::array<std::vector<std::uint8_t>, 4> versions;
    std::uint8_t typeByte = 0x60;
    std::uint8_t byte6 = 0x00;
    Fault fault = Fault::none;
    int lateVersionAnswers = 0;
    std::optional<Fault> dfuFault;
    std::function<void()> onEnterDfu;
    std::function<void()> onVanish;
    std::vector<Frame> received;
    bool lineUp = true;
    std::thread worker;
};

} // namespace virtual_device
