// The hang-up check after a short read, on pipes: the same answers from either system's check (this program is
// also built with the macOS one: korvan_device_tests_serial_mac).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "orn/serial/LineCheck.h"

using orn::serial::detail::checkLine;

namespace
{

struct Pipe
{
    int read = -1, write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe (fds) == 0)
        {
            read = fds[0];
            write = fds[1];
            ::fcntl (read, F_SETFL, O_NONBLOCK); // as the serial library opens its ports
        }
    }
    ~Pipe()
    {
        closeWriter();
        if (read >= 0)
            ::close (read);
    }
    void closeWriter()
    {
        if (write >= 0)
            ::close (write);
        write = -1;
    }
    /** What is left to read now. */
    std::string drain() const
    {
        std::string text;
        char c = 0;
        while (::read (read, &c, 1) == 1)
            text += c;
        return text;
    }
};

} // namespace

TEST (SerialLineCheck, AnOpenLineIsLiveAndAClosedOneHungUp)
{
    Pipe line;
    ASSERT_GE (line.read, 0);
    const auto quiet = checkLine (line.read);
    EXPECT_FALSE (quiet.hungUp);
    EXPECT_FALSE (quiet.lateByte);

    line.closeWriter();
    EXPECT_TRUE (checkLine (line.read).hungUp);

    EXPECT_FALSE (checkLine (-1).hungUp) << "a line that cannot be asked reads as live";
}

TEST (SerialLineCheck, AByteThatArrivedIsNeitherAHangUpNorLost)
{
    Pipe line;
    ASSERT_GE (line.read, 0);
    ASSERT_EQ (::write (line.write, "xy", 2), 2);
    const auto state = checkLine (line.read);
    EXPECT_FALSE (state.hungUp);
    std::string seen;
    if (state.lateByte)
        seen += static_cast<char> (*state.lateByte);
    seen += line.drain();
    EXPECT_EQ (seen, "xy");
}
