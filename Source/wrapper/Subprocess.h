#pragma once

#include <chrono>
#include <functional>

#include <juce_core/juce_core.h>

/** The outcome of one run of an external program. */
struct CommandResult
{
    /** The child's exit status; -1 when it could not be started; 128 + signal number when a signal ended it. */
    int exitCode = -1;
    /** Standard output and standard error as the pipe delivered them, at most 65535 bytes, cut at a zero byte. */
    juce::String output;
};

using OutputCallback = std::function<void (const juce::String&)>;

/** Runs args[0] (an absolute path or a name looked up on the search path) with the other elements as its
    arguments, without a shell, and returns what it printed. The child gets this process's environment with
    TERM=dumb and NO_COLOR=1, so that it writes plain lines into the pipe. Blocks the calling thread until the child
   ends, 120 s have passed, or the calling juce::Thread is asked to exit; a child still running then is killed.
    onOutput, when set, receives the output piece by piece while the child runs. */
CommandResult executeCmdAndGetOutput (const juce::StringArray& args, const OutputCallback& onOutput);

/** Runs the command up to retries + 1 times, 500 ms apart; true as soon as one run's output contains expected. */
bool executeCmdAndCheckOutput (const juce::StringArray& args, juce::StringRef expected, int retries,
                               const OutputCallback& onOutput);

/** Runs the command and discards the result. */
void executeCmd (const juce::StringArray& args);

/** The last percentage (0 to 100) written in text as digits, optional spaces and '%'; -1 when there is none. */
int parseLastPercent (const juce::String& text);

namespace subprocess
{

/** Text from a program's output bytes (without zero bytes): UTF-8 when they are valid UTF-8, otherwise one
    character per byte. */
juce::String textFromOutput (const char* data, std::size_t size);

inline constexpr std::chrono::milliseconds kPollInterval{500};
inline constexpr std::chrono::milliseconds kRetryPause{500};
inline constexpr std::size_t kOutputBufferSize = 65536;

/** Sleeps for the given time in short steps; returns false early when the calling juce::Thread is asked to
    exit. */
bool pauseUnlessExiting (std::chrono::milliseconds duration);

/** True when the calling thread is a juce::Thread that has been asked to exit. */
bool exitRequested();

namespace detail
{
/** executeCmdAndGetOutput with another run time limit; for tests. */
CommandResult executeCmdAndGetOutput (const juce::StringArray& args, const OutputCallback& onOutput,
                                      std::chrono::milliseconds runTimeLimit);
} // namespace detail

} // namespace subprocess
