/*
 * Checks how serial ports are listed, opened, used and lost, with a simulated product on the
 * testbed at the other end. A test plugs in the product, sets the answer or fault of its MCU, and
 * only then sends the fixture's version request through a connected port. Results come back as
 * bytes or a SerialError, and the MCU's record of requests shows what really reached it. A
 * time-out leaves the port open, while a lost device closes it, so later calls report
 * notConnected.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "orn/serial/Serial.h"
#include "testbed/TestbedFixture.h"

using orn::serial::Port;
using orn::serial::SerialError;
using virtual_device::Fault;

namespace
{

class SerialPortTest : public testing_support::TestbedTest
{
protected:
    // Expects exactly one port with the command port's id, connects it and moves it out of the
    // local list. ASSERT cannot be used in a function that returns a value, so an empty list
    // yields an unconnected Port instead of reading front() of nothing.
    Port connectedCommandPort()
    {
        auto ports = Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507});
        EXPECT_EQ (ports.size(), 1u);
        if (ports.empty())
            return Port();
        EXPECT_EQ (ports.front().connect(), std::nullopt);
        return std::move (ports.front());
    }

    // This is a view of the fixture's own frame, not a copy, so it stays valid for the whole test
    // and shows any change made to the frame.
    std::span<const std::byte> request() const { return std::as_bytes (std::span (frame)); }

    cdc::Frame frame = cdc::protocol::versionRequest (1);
};

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_F (SerialPortTest, ListsUsbPortsThroughTheFilter)
{
    auto device = plug (1);
    // A serial port that is not on USB. It exists only to show that even an empty filter leaves it
    // out.
    const auto builtIn = bed.addPlatformSerialPort();

    // Both USB ports, each once, and not the built-in one (in the library's order, which is not ours to fix).
    std::vector<std::string> all;
    for (const auto& port : Port::listPorts ({}))
        all.emplace_back (port.path());
    std::sort (all.begin(), all.end());
    auto usbPorts = std::vector<std::string>{device->commandPort(), device->espPort()};
    std::sort (usbPorts.begin(), usbPorts.end());
    EXPECT_EQ (all, usbPorts) << "the built-in port is " << builtIn.devicePath;

    // An empty field in the filter matches anything, so the vendor alone is enough here. When both
    // fields are given, both must match, as the 0x0506 query below shows.
    const auto esp = Port::listPorts ({.vendorId = 0x303A, .productId = {}});
    ASSERT_EQ (esp.size(), 1u);
    EXPECT_EQ (esp.front().path(), device->espPort());
    EXPECT_EQ (esp.front().productId(), 0x1001);
    EXPECT_FALSE (esp.front().isConnected());

    const auto command = Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0507});
    ASSERT_EQ (command.size(), 1u);
    EXPECT_EQ (command.front().description(), "Korvan");
    EXPECT_TRUE (Port::listPorts ({.vendorId = 0x2BD9, .productId = 0x0506}).empty());
    EXPECT_TRUE (Port::listPorts ({.vendorId = {}, .productId = 0x1001}).size() == 1u);
}

TEST_F (SerialPortTest, ExchangesAFrame)
{
    auto device = plug (1);
    device->mcu().setVersionText (1, "3.1.4");
    auto port = connectedCommandPort();
    const auto response = port.transact (request(), 24);
    ASSERT_TRUE (response.hasValue()) << orn::serial::toString (response.error());
    EXPECT_EQ (response.value().size(), 24u);
    // The version text begins at byte 7 of the answer, so this is the first character of "3.1.4".
    EXPECT_EQ (response.value()[7], std::byte{'3'});
    ASSERT_EQ (device->mcu().requests().size(), 1u);
    // The device must have received the frame unchanged, and only once.
    EXPECT_EQ (device->mcu().requests().front(), frame);
}

// The order of the steps matters: the unconnected port is tried first, and the bad arguments only
// after connecting, so that each refusal has a single possible cause.
TEST_F (SerialPortTest, RefusesBadArgumentsAndClosedPorts)
{
    auto device = plug (1);
    auto ports = Port::listPorts ({.vendorId = 0x2BD9, .productId = {}});
    ASSERT_EQ (ports.size(), 1u);
    auto& port = ports.front();
    EXPECT_EQ (port.transact (request(), 24).error(), SerialError::notConnected);
    ASSERT_EQ (port.connect(), std::nullopt);
    EXPECT_EQ (port.transact ({}, 24).error(), SerialError::invalidArgument);
    EXPECT_EQ (port.receive (0).error(), SerialError::invalidArgument);
    EXPECT_TRUE (device->mcu().requests().empty()) << "nothing may be written for a refused request";
    ASSERT_EQ (port.connect(), std::nullopt) << "connecting again reopens";
    port.disconnect();
    EXPECT_EQ (port.send (request()), SerialError::notConnected);
}

// The device sends 10 of the 24 bytes. The port waits out its time-out for the rest and then
// returns what it has as a value, not an error, so a caller has to check the length itself.
TEST_F (SerialPortTest, PartialAnswerIsReturnedAfterTheTimeout)
{
    auto device = plug (1);
    device->mcu().setFault (Fault::partialFrame);
    auto port = connectedCommandPort();
    const auto start = std::chrono::steady_clock::now();
    const auto response = port.transact (request(), 24);
    const auto elapsed = secondsSince (start);
    ASSERT_TRUE (response.hasValue()) << orn::serial::toString (response.error());
    EXPECT_EQ (response.value().size(), 10u);
    EXPECT_GE (elapsed, 1.8);
    EXPECT_TRUE (port.isConnected());
}

TEST_F (SerialPortTest, SilenceIsAReadTimeout)
{
    auto device = plug (1);
    device->mcu().setFault (Fault::silence);
    auto port = connectedCommandPort();
    const auto start = std::chrono::steady_clock::now();
    const auto response = port.transact (request(), 24);
    const auto elapsed = secondsSince (start);
    ASSERT_TRUE (response.hasError());
    EXPECT_EQ (response.error(), SerialError::readTimeout);
    EXPECT_GE (elapsed, 1.8);
    // The upper limit is wide, so a slow machine does not fail the test, yet a read that never
    // gives up in time does.
    EXPECT_LT (elapsed, 10.0);
    EXPECT_TRUE (port.isConnected());
}

TEST_F (SerialPortTest, LateAnswerIsNotReadAfterReconnecting)
{
    // The device answers after the read time-out: the answer arrives after the updater has given up and
    // closed the port. The next connection must not read it as the answer to its own request.
    auto device = plug (1);
    device->mcu().setFault (Fault::late);
    auto port = connectedCommandPort();
    const auto start = std::chrono::steady_clock::now();
    const auto first = port.transact (request(), 24);
    ASSERT_TRUE (first.hasError());
    EXPECT_EQ (first.error(), SerialError::readTimeout);
    port.disconnect();
    // From here on the device answers nothing new, so any byte read after reconnecting could only
    // be the late answer to the first request.
    device->mcu().setFault (Fault::silence);
    // Waits until the device has seen the first request and half a second more than the answer's
    // delay has passed since the start, so the late answer is already due when the port is opened
    // again.
    while (device->mcu().requests().size() < 1 ||
           std::chrono::steady_clock::now() - start <
               virtual_device::kLateAnswerDelay + std::chrono::milliseconds (500))
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    ASSERT_EQ (port.connect(), std::nullopt);
    const auto second = port.transact (request(), 24);
    ASSERT_TRUE (second.hasError()) << "read " << second.value().size() << " bytes of the earlier, late answer";
    EXPECT_EQ (second.error(), SerialError::readTimeout);
    // Two requests prove that the second one was really sent, and that its time-out is not the
    // result of a failed write.
    EXPECT_EQ (device->mcu().requests().size(), 2u);
}

// The line drops while an answer is awaited. The port reports the loss once and closes itself, so
// both send and receive then fail with notConnected.
TEST_F (SerialPortTest, DeviceGoneMidExchangeDisconnects)
{
    auto device = plug (1);
    device->mcu().setFault (Fault::hangUp);
    auto port = connectedCommandPort();
    const auto response = port.transact (request(), 24);
    ASSERT_TRUE (response.hasError());
    EXPECT_EQ (response.error(), SerialError::deviceDisconnected);
    EXPECT_FALSE (port.isConnected());
    EXPECT_EQ (port.send (request()), SerialError::notConnected);
    EXPECT_EQ (port.receive (24).error(), SerialError::notConnected);
}

TEST_F (SerialPortTest, WritingToAnUnpluggedDeviceDisconnects)
{
    auto device = plug (1);
    auto port = connectedCommandPort();
    device->unplug();
    // No read is pending here, so the write itself has to notice that the device is gone. The
    // second send meets a port that is already closed and gets the other error.
    EXPECT_EQ (port.send (request()), SerialError::deviceDisconnected);
    EXPECT_FALSE (port.isConnected());
    EXPECT_EQ (port.send (request()), SerialError::notConnected);
    EXPECT_TRUE (Port::listPorts ({}).empty());
}
