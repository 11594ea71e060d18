#include "wrapper/Subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include "Seams.h"
#include "orn/log/Log.h"

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the runner waits without looking at the child, the pipe and the thread's exit request.
constexpr milliseconds kSlice{20};
constexpr std::size_t kMaxKept = subprocess::kOutputBufferSize - 1;
constexpr int kPipeSize = 1 << 20;

/** This process's environment for a child, with TERM=dumb and NO_COLOR=1 in place of any TERM and NO_COLOR: the
    output goes into a pipe and the log, so no program may take it for a terminal and add colours, cursor moves or
    bars redrawn in place, whatever terminal the updater was started from. */
std::vector<std::string> plainOutputEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string_view text (*entry);
        if (! text.starts_with ("TERM=") && ! text.starts_with ("NO_COLOR="))
            entries.emplace_back (text);
    }
    entries.emplace_back ("TERM=dumb");
    entries.emplace_back ("NO_COLOR=1");
    return entries;
}

/** A started child: its pid (leader of its own process group) and the read end of its output pipe. The
    destructor kills and reaps a child that is still there, whatever way the run ends. */
class Child
{
public:
    Child() = default;
    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    ~Child()
    {
        if (pid > 0 && ! reaped)
        {
            kill();
            waitForExit();
        }
        if (fd >= 0)
            ::close (fd);
        if (exitFd >= 0)
            ::close (exitFd);
    }

    bool start (const juce::StringArray& args)
    {
        if (args.isEmpty())
            return false;

        int fds[2] = {-1, -1};
#if defined(__linux__)
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return false;
#else
        if (::pipe (fds) != 0)
            return false;
        ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl (fds[1], F_SETFD, FD_CLOEXEC);
#endif
        fd = fds[0];
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
#if defined(__linux__) && defined(F_SETPIPE_SZ)
        // Room for a chatty child to write ahead while this thread is not reading (the default is 64 KiB);
        // a refusal leaves the default.
        ::fcntl (fd, F_SETPIPE_SZ, kPipeSize);
#endif

        std::vector<std::string> storage;
        storage.reserve (static_cast<std::size_t> (args.size()));
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);

        // Its own process group, so that killing it also ends whatever it started; default signal
        // handling and an empty signal mask whatever this process has set up.
        posix_spawnattr_t attr;
        posix_spawnattr_init (&attr);
        sigset_t noSignals, defaults;
        sigemptyset (&noSignals);
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGPIPE);
        sigaddset (&defaults, SIGINT);
        sigaddset (&defaults, SIGTERM);
        posix_spawnattr_setsigmask (&attr, &noSignals);
        posix_spawnattr_setsigdefault (&attr, &defaults);
        posix_spawnattr_setpgroup (&attr, 0);
        posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const auto environment = plainOutputEnvironment();
        std::vector<char*> envp;
        for (const auto& entry : environment)
            envp.push_back (const_cast<char*> (entry.c_str()));
        envp.push_back (nullptr);

        pid_t child = -1;
        const int rc = ::posix_spawnp (&child, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy (&attr);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        if (rc != 0)
            return false;
        pid = child;
#if defined(__linux__) && defined(SYS_pidfd_open)
        // Readable once the child has ended, so that its end wakes the runner at once; without it (older
        // kernels, other systems) the runner looks at the child every few milliseconds.
        exitFd = static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
#endif
        return true;
    }

    int outputFd() const noexcept
    {
        return fd;
    }

    /** A descriptor that becomes readable when the child ends, or -1. */
    int endFd() const noexcept
    {
        return exitFd;
    }

    /** Reaps the child if it has ended; true once it has. */
    bool poll()
    {
        if (reaped)
            return true;
        int st = 0;
        const pid_t r = ::waitpid (pid, &st, WNOHANG);
        if (r == pid)
            setReaped (st);
        else if (r < 0 && errno == ECHILD)
            setReaped (0);
        return reaped;
    }

    void kill() const noexcept
    {
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }

    void waitForExit()
    {
        while (! reaped)
        {
            int st = 0;
            const pid_t r = ::waitpid (pid, &st, 0);
            if (r == pid)
                setReaped (st);
            else if (r < 0 && errno != EINTR)
                setReaped (0);
        }
    }

    bool hasEnded() const noexcept
    {
        return reaped;
    }
    int exitCode() const noexcept
    {
        return code;
    }

private:
    void setReaped (int status) noexcept
    {
        reaped = true;
        if (WIFEXITED (status))
            code = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            code = 128 + WTERMSIG (status);
    }

    pid_t pid = -1;
    int fd = -1;
    int exitFd = -1;
    bool reaped = false;
    int code = -1;
};

enum class ReadState
{
    Open,
    Closed,
};

/** Reads whatever the pipe holds now, without waiting. */
ReadState readAvailable (int fd, std::string& into)
{
    char buffer[65536];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            into.append (buffer, static_cast<std::size_t> (n));
            continue;
        }
        if (n == 0)
            return ReadState::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Open : ReadState::Closed;
    }
}

juce::String latin1 (const char* data, std::size_t size)
{
    juce::String text;
    text.preallocateBytes (size * 2);
    for (std::size_t i = 0; i < size; ++i)
        text += static_cast<juce::juce_wchar> (static_cast<unsigned char> (data[i]));
    return text;
}

/** Strictly valid UTF-8: no overlong forms, surrogates or code points above U+10FFFF. JUCE's own check lets
    overlong forms through, and an overlong zero (C0 80) would end the text for every search at that point. */
bool isValidUtf8 (const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    for (std::size_t i = 0; i < size;)
    {
        // Runs of ASCII (nearly all of a tool's output), eight bytes at a time.
        if (std::uint64_t word = 0; size - i >= sizeof (word))
        {
            std::memcpy (&word, bytes + i, sizeof (word));
            if ((word & 0x8080808080808080u) == 0)
            {
                i += sizeof (word);
                continue;
            }
        }
        const unsigned lead = bytes[i];
        std::size_t length = 1;
        std::uint32_t min = 0;
        std::uint32_t cp = lead;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
            length = 2, min = 0x80, cp = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, min = 0x800, cp = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, min = 0x10000, cp = lead & 0x07;
        else
            return false;
        if (length > size - i)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

/** Text from bytes: UTF-8 when they are valid UTF-8, otherwise each byte as one character. */
juce::String toText (const char* data, std::size_t size)
{
    if (size == 0)
        return {};
    if (isValidUtf8 (data, size))
        return juce::String::fromUTF8 (data, static_cast<int> (size));
    return latin1 (data, size);
}

/** Length of the longest prefix of bytes that does not end inside a UTF-8 sequence. */
std::size_t completeUtf8Prefix (const char* bytes, std::size_t size)
{
    for (std::size_t back = 1; back <= std::min<std::size_t> (3, size); ++back)
    {
        const auto c = static_cast<unsigned char> (bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead byte
        std::size_t length = 1;
        if ((c & 0xE0) == 0xC0)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0)
            length = 4;
        return length > back ? size - back : size;
    }
    return size;
}

/** Hands the output to the caller's callback piece by piece. Zero bytes are left out (a juce::String ends at
    one); a UTF-8 sequence split between two reads is passed on whole with the later piece. */
class PieceDelivery
{
public:
    explicit PieceDelivery (const OutputCallback& callback) : onOutput (callback) {}

    void deliver (const std::string& piece, bool logChunk)
    {
        if (! onOutput || piece.empty())
            return;
        if (logChunk)
            ORN_LOG_INFO ("subprocess chunk: {} bytes", piece.size());
        if (pending.empty() && piece.find ('\0') == std::string::npos)
        {
            // The usual piece: converted where it lies, only a sequence cut at its end kept for the next.
            const auto complete = completeUtf8Prefix (piece.data(), piece.size());
            if (complete > 0)
                onOutput (toText (piece.data(), complete));
            pending.assign (piece, complete);
            return;
        }
        for (std::size_t at = 0; at < piece.size();)
        {
            const auto zero = piece.find ('\0', at);
            const auto end = zero == std::string::npos ? piece.size() : zero;
            pending.append (piece, at, end - at);
            at = end + 1;
        }
        const auto complete = completeUtf8Prefix (pending.data(), pending.size());
        if (complete > 0)
            onOutput (toText (pending.data(), complete));
        pending.erase (0, complete);
    }

    void finish()
    {
        if (onOutput && ! pending.empty())
            onOutput (latin1 (pending.data(), pending.size()));
        pending.clear();
    }

private:
    const OutputCallback& onOutput;
    std::string pending;
};

juce::String commandLine (const juce::StringArray& args)
{
    return args.joinIntoString (" ");
}

} // namespace

namespace subprocess
{

juce::String textFromOutput (const char* data, std::size_t size)
{
    return toText (data, size);
}

bool exitRequested()
{
    return juce::Thread::currentThreadShouldExit();
}

bool pauseUnlessExiting (milliseconds duration)
{
    const auto end = Clock::now() + duration;
    for (;;)
    {
        if (exitRequested())
            return false;
        const auto now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for (std::min<Clock::duration> (kSlice, end - now));
    }
}

namespace detail
{

CommandResult executeCmdAndGetOutput (const juce::StringArray& args, const OutputCallback& onOutput,
                                      milliseconds runTimeLimit)
{
    ORN_LOG_INFO ("{}", commandLine (args).toStdString());

    if (exitRequested())
    {
        ORN_LOG_WARN ("Not started: the task is stopping");
        return {};
    }

    Child child;
    if (! child.start (args))
        return {};

    std::string kept;
    kept.reserve (kMaxKept);
    PieceDelivery delivery (onOutput);
    const auto keep = [&] (const std::string& piece)
    {
        if (kept.size() < kMaxKept)
            kept.append (piece, 0, std::min (piece.size(), kMaxKept - kept.size()));
    };

    const auto started = Clock::now();
    auto pipeState = ReadState::Open;
    bool timedOut = false;
    bool stopping = false;
    auto idleWait = milliseconds (1);

    // Polling: one piece per poll interval in which output arrived. Within an interval the pipe is read as
    // soon as it has data (so a chatty child never blocks on a full pipe), and the child, the time limit and
    // the thread's exit request are looked at every few milliseconds.
    while (! child.poll())
    {
        const auto periodEnd = Clock::now() + kPollInterval;
        std::string piece;
        for (;;)
        {
            if (exitRequested())
            {
                stopping = true;
                break;
            }
            const auto now = Clock::now();
            if (now - started >= runTimeLimit)
            {
                timedOut = true;
                break;
            }
            if (now >= periodEnd)
                break;

            const auto untilLimit = std::chrono::duration_cast<milliseconds> (started + runTimeLimit - now);
            const auto untilPeriodEnd = std::chrono::duration_cast<milliseconds> (periodEnd - now);
            const auto wait = std::max (milliseconds (1), std::min ({kSlice, untilLimit, untilPeriodEnd}));

            // The pipe (while open) and the child's end (where the system tells it) wake this thread; without
            // either the child is looked at in short, growing steps.
            pollfd fds[2];
            nfds_t count = 0;
            if (pipeState == ReadState::Open)
                fds[count++] = {child.outputFd(), POLLIN, 0};
            if (child.endFd() >= 0)
                fds[count++] = {child.endFd(), POLLIN, 0};
            if (count > 0)
            {
                const int ready = ::poll (fds, count, static_cast<int> (wait.count()));
                if (ready > 0 && pipeState == ReadState::Open && fds[0].revents != 0)
                {
                    pipeState = readAvailable (child.outputFd(), piece);
                    if (! onOutput)
                    {
                        // Nothing to hand on: keep what the result holds and let the rest go now.
                        keep (piece);
                        piece.clear();
                    }
                }
            }
            else
            {
                std::this_thread::sleep_for (std::min (idleWait, wait));
                idleWait = std::min (idleWait * 2, kSlice);
            }

            if (child.poll())
                break;
        }

        keep (piece);
        delivery.deliver (piece, true);

        if (stopping || timedOut)
            break;
    }

    if (! child.hasEnded())
    {
        child.kill();
        child.waitForExit();
        if (stopping)
            ORN_LOG_WARN ("Stopped: the task was asked to exit, the program was killed");
        else
            ORN_LOG_WARN ("Timed out after {} ms, the program was killed", runTimeLimit.count());
    }

    // Draining: what is still in the pipe.
    std::string rest;
    readAvailable (child.outputFd(), rest);
    keep (rest);
    delivery.deliver (rest, false);
    delivery.finish();

    const auto zero = kept.find ('\0');
    if (zero != std::string::npos)
        kept.resize (zero);

    CommandResult result;
    result.exitCode = child.exitCode();
    result.output = toText (kept.data(), kept.size());

    ORN_LOG_INFO ("{}", result.output.toStdString());
    ORN_LOG_INFO ("====================");
    return result;
}

} // namespace detail

} // namespace subprocess

CommandResult executeCmdAndGetOutput (const juce::StringArray& args, const OutputCallback& onOutput)
{
    return subprocess::detail::executeCmdAndGetOutput (args, onOutput, settings::seams().runTimeLimit);
}

bool executeCmdAndCheckOutput (const juce::StringArray& args, juce::StringRef expected, int retries,
                               const OutputCallback& onOutput)
{
    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        if (subprocess::exitRequested())
            return false;
        if (executeCmdAndGetOutput (args, onOutput).output.contains (expected))
            return true;
        if (! subprocess::pauseUnlessExiting (subprocess::kRetryPause))
            return false;
    }
    return false;
}

void executeCmd (const juce::StringArray& args)
{
    executeCmdAndGetOutput (args, {});
}

int parseLastPercent (const juce::String& text)
{
    // Works on code points: indexing a juce::String directly walks its UTF-8 text from the start each time.
    const auto utf32 = text.toUTF32();
    const auto length = static_cast<int> (utf32.length());
    const auto at = [&utf32] (int i) { return utf32[i]; };

    int result = -1;
    for (int i = 0; i < length; ++i)
    {
        if (at (i) != '%')
            continue;
        int last = i - 1;
        while (last >= 0 && at (last) == ' ')
            --last;
        int first = last;
        while (first >= 0 && at (first) >= '0' && at (first) <= '9')
            --first;
        if (last < 0 || first == last)
            continue;

        // The value of the digits first+1..last, saturated: anything above 100 is out of range anyway.
        int value = 0;
        for (int k = first + 1; k <= last; ++k)
            value = std::min (1000, value * 10 + static_cast<int> (at (k) - '0'));
        if (value <= 100)
            result = value;
    }
    return result;
}
