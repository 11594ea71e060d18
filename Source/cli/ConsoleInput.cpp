/*
 * Turns signals and lines on stdin into calls on the message thread. The signal handler writes the
 * signal's number into a pipe; the watcher thread polls that pipe, and stdin as well while a line
 * is awaited, and posts the matching callback. Handler and watcher are joined by the pipe, so the
 * constructor opens it before it installs the handler, and the destructor takes the handler away
 * before it closes it.
 */
#include "cli/ConsoleInput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <juce_events/juce_events.h>

namespace cli
{

namespace
{

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes the signal's number to; -1 while no ConsoleInput exists.
std::atomic<int> g_signalPipe{-1};
volatile sig_atomic_t g_signalled = 0;

extern "C" void onSignalArrived (int signal)
{
    // The write below may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    g_signalled = 1;
    const auto byte = static_cast<unsigned char> (signal);
    if (const int fd = g_signalPipe.load(); fd >= 0) [[maybe_unused]]
        const auto written = ::write (fd, &byte, 1);
    errno = savedErrno;
}

} // namespace

ConsoleInput::ConsoleInput (std::function<void (int)> onSignal, std::function<void (bool)> onLine)
    : signalHandler (std::move (onSignal)), lineHandler (std::move (onLine))
{
    // Non-blocking, so that the handler cannot hang on a full pipe and the watcher can read until
    // the pipe is empty.
    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    g_signalled = 0;
    g_signalPipe = wakePipe[1];
    struct sigaction action
    {
    };
    action.sa_handler = onSignalArrived;
    ::sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : kSignals)
        ::sigaction (signal, &action, nullptr);
    watcher = std::thread ([this] { watch(); });
}

ConsoleInput::~ConsoleInput()
{
    // First of all, so that callbacks already queued on the message thread find the token gone and
    // do nothing.
    aliveToken.reset();
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    ::sigemptyset (&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction (signal, &action, nullptr);
    g_signalPipe = -1;
    // Set before the wake byte is written, so that the woken watcher finds it at its loop test.
    // The descriptors are closed only after the join, as the watcher still reads from them until
    // then.
    stopping = true;
    const unsigned char wake = 0;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
    watcher.join();
    for (const int fd : wakePipe)
        if (fd >= 0)
            ::close (fd);
}

bool ConsoleInput::signalled()
{
    return g_signalled != 0;
}

void ConsoleInput::awaitLine()
{
    lineAwaited = true;
    const unsigned char wake = 0;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
}

void ConsoleInput::post (std::function<void()> fn)
{
    juce::MessageManager::callAsync (
        [alive = aliveWeak, fn = std::move (fn)]
        {
            if (alive.lock() != nullptr)
                fn();
        });
}

void ConsoleInput::watch()
{
    bool inputOpen = true;
    while (! stopping)
    {
        // With a count of 1, poll leaves stdin out, so what is typed early stays there until a
        // line is awaited.
        const bool reading = lineAwaited && inputOpen;
        std::array<pollfd, 2> fds{pollfd{wakePipe[0], POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
        if (::poll (fds.data(), reading ? 2 : 1, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            // Zero only wakes the loop, to look at its flags again; no signal has that number.
            unsigned char byte = 0;
            while (::read (wakePipe[0], &byte, 1) == 1)
                if (byte != 0 && ! stopping)
                    post ([this, signal = int (byte)] { signalHandler (signal); });
        }
        if (! reading || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // A byte at a time, each after poll has said one is there: nothing after the line is taken from stdin, and
        // a line that is slow to end never keeps this thread from the signals.
        char c = 0;
        const auto got = ::read (STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 1 && c != '\n')
            continue;
        inputOpen = got == 1;
        lineAwaited = false;
        post ([this, end = ! inputOpen] { lineHandler (end); });
    }
}

} // namespace cli
