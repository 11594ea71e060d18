#include "testbed/TestbedFixture.h"

#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "virtual/device/VirtualProduct.h"
#include "wrapper/CdcProtocol.h"

using namespace std::chrono_literals;

namespace
{

using LineTest = testing_support::TestbedTest;

/** Opens a simulated port as the updater does (through the testbed), raw. */
int openRaw (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
    {
        termios settings{};
        ::tcgetattr (fd, &settings);
        ::cfmakeraw (&settings);
        ::tcsetattr (fd, TCSANOW, &settings);
    }
    return fd;
}

/** Reads up to count bytes arriving within the time. */
std::vector<std::uint8_t> readFor (int fd, std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count && std::chrono::steady_clock::now() < end)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll (&p, 1, 10) <= 0)
            continue;
        std::uint8_t buffer[64];
        const auto n = ::read (fd, buffer, std::min (sizeof (buffer), count - bytes.size()));
        if (n <= 0)
            break;
        bytes.insert (bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

TEST_F (LineTest, WaitingForTheReaderEndsWhenItHasReadEverything)
{
    const auto usbDevice = bed.addUsbDevice (desk, 1, 0x2BD9, 0x0507, "Korvan");
    const auto line = bed.addSerialPort (usbDevice);
    const int reader = openRaw (line.devicePath);
    ASSERT_GE (reader, 0);
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ (::write (line.deviceFd, bytes, sizeof (bytes)), 3);

    EXPECT_FALSE (virtual_device::waitUntilLineRead (line.deviceFd, 50ms)) << "nothing has been read yet";
    EXPECT_EQ (readFor (reader, 3, 1s).size(), 3u);
    EXPECT_TRUE (virtual_device::waitUntilLineRead (line.deviceFd, 50ms));
    ::close (reader);
}

// The product leaves the bus 10 ms after it answers the enter-DFU command; a reader held up for longer (a busy
// machine) still gets the answer, which a line hung up before it was read would have dropped.
TEST_F (LineTest, AnswerToTheDfuCommandReachesAReaderThatComesLate)
{
    virtual_device::ProductOptions options;
    options.timing = {10ms, 30ms, 30ms};
    virtual_device::VirtualProduct product (bed, desk, 1, virtual_device::Model::korvan50, options);
    const int port = openRaw (product.commandPort());
    ASSERT_GE (port, 0);
    const auto request = cdc::protocol::dfuRequest();
    ASSERT_EQ (::write (port, request.data(), request.size()), static_cast<ssize_t> (request.size()));

    std::this_thread::sleep_for (200ms);
    const auto answer = readFor (port, cdc::kPacketSize, 30s);
    ::close (port);
    ASSERT_EQ (answer.size(), cdc::kPacketSize);
    EXPECT_EQ (answer[2], 0x7F);
    EXPECT_TRUE (product.waitForMode (virtual_device::Mode::dfu, 60s)) << "the product stayed after its answer";
}

} // namespace
