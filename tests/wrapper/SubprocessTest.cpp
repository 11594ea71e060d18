/*
 * Runs real child processes through the subprocess runner and checks what comes back: exit code,
 * collected text, the pieces handed to a callback and the log lines, plus the percentage parser
 * that reads such text. Most tests turn a shell script into an argument list, run it and compare
 * the result with exact strings. Where output alone proves too little, the script leaves process
 * ids or marker files in a temporary folder, and the helpers read them, polling up to a shared
 * outer limit. Log captures are set up before the command whose lines they check. The tests need a
 * POSIX shell and Linux's /proc.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/ScopedSeams.h"
#include "wrapper/Subprocess.h"
#include "wrapper/ToolTestSupport.h"

namespace
{

using namespace std::chrono_literals;
using testing_support::ScopedLogCapture;
using testing_support::ScopedSeams;
using tool_test::TempFolder;
using tool_test::Worker;

// The whole script is one argument after -c, so redirections, variables and quotes in it are the
// shell's work, not the runner's. Callers put file paths in single quotes inside the script, which
// holds only for paths without a single quote.
juce::StringArray sh (const juce::String& script)
{
    return {"/bin/sh", "-c", script};
}

/** Whether the process named in the file still runs; a zombie waiting for its new parent counts as ended. */
bool processExists (const juce::File& pidFile)
{
    // A missing or empty file reads as 0, so a process that has not written its id counts as not
    // running. The range check also keeps 0 and negative numbers from kill, where they address
    // groups of processes. Signal 0 sends nothing and only asks whether the id exists.
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    if (pid <= 0 || ::kill (pid, 0) != 0)
        return false;
    // The line looks like "123 (sh) S 1 ...". The name in parentheses may itself hold spaces or
    // parentheses, so the state letter is taken after the last ") ".
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (") ", false, false).trimStart()[0] != 'Z';
}

/** Only against a hang: a busy machine takes far less to end a killed process or to write a file. */
constexpr auto kOuterLimit = 60s;

/** A killed process can take a moment to go once the signal is sent; a live one stays. */
bool processEnds (const juce::File& pidFile)
{
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + kOuterLimit;
    while (processExists (pidFile) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (10ms);
    // Asked afresh, since the loop ends both when the process is gone and when the time is up.
    return ! processExists (pidFile);
}

// ASSERT_TRUE returns from the function it stands in, which must therefore return void. A failure
// here ends this helper and is recorded, but the calling test goes on.
void waitForFile (const juce::File& file)
{
    const auto end = std::chrono::steady_clock::now() + kOuterLimit;
    while (! file.existsAsFile() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (10ms);
    ASSERT_TRUE (file.existsAsFile());
}

std::size_t countLines (const juce::File& file)
{
    juce::StringArray lines;
    file.readLines (lines);
    // Lines are counted by their text, so a last newline adds none: "run\nrun\n" gives 2.
    lines.removeEmptyStrings();
    return static_cast<std::size_t> (lines.size());
}

TEST (ParseLastPercent, ReadsTheLastValidPercentage)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // The number is the run of digits before the sign, with at most spaces between, so "12.5%"
    // gives 5. A sign without a number, or with one above 100, is passed over in favour of an
    // earlier one: "50% then later 120%" gives 50. With no valid one left the result is -1, which
    // keeps "nothing found" apart from a real 0.
    const Case cases[] = {
        {"progress notes (5 %) and later (100 %)", 100},
        {"(45 %)", 45},
        {"55%", 55},
        {"120%", -1},
        {"50% then later 120%", 50},
        {"%", -1},
        {" %", -1},
        {"12.5%", 5},
        {"no percentage here", -1},
        {"0%", 0},
        {"007 %", 7},
        {"tab\t%", -1},
        {"30% 40% %", 40},
        {"4294967346%", -1}, // would wrap to 50 in 32-bit arithmetic
        {"\rDownload\t[===========              ]  44%         5555 bytes", 44},
        {"Writing at 0x00010000... (3 %)\nWriting at 0x00014000... (6 %)\n", 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseLastPercent (c.text), c.expected) << c.text;
}

TEST (Subprocess, ReturnsOutputOfBothStreamsAndTheExitCode)
{
    const ScopedLogCapture log;
    // The script writes to one stream and then to the other, so the expected text also pins that
    // both end up in one output in the order written.
    const auto result = executeCmdAndGetOutput (sh ("echo out; echo err 1>&2; exit 3"), {});
    EXPECT_EQ (result.exitCode, 3);
    EXPECT_EQ (result.output, "out\nerr\n");

    const auto info = log.messages (orn::log::Info);
    // A run without a callback logs three lines: the arguments joined by spaces, the whole output
    // as one message, and the separator.
    ASSERT_EQ (info.size(), 3u);
    EXPECT_EQ (info[0], "/bin/sh -c echo out; echo err 1>&2; exit 3");
    EXPECT_EQ (info[1], "out\nerr\n");
    EXPECT_EQ (info[2], "====================");
}

TEST (Subprocess, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    // A shell in between would replace $HOME and *, and strip the quotes round the semicolon. echo
    // joins its arguments with single spaces, so the text shows each one as it arrived.
    const auto result = executeCmdAndGetOutput ({"/bin/echo", "a b", "$HOME", "*", "';'"}, {});
    EXPECT_EQ (result.output, "a b $HOME * ';'\n");
}

TEST (Subprocess, ChildrenWritePlainTextWhateverTerminalThisProcessHas)
{
    // A desktop session's terminal settings, which make some programs colour their output and redraw bars.
    const char* ownTerm = std::getenv ("TERM");
    // Copied into a string because the pointer from getenv may become invalid once setenv or
    // unsetenv changes the variable.
    const std::optional<std::string> savedTerm =
        ownTerm != nullptr ? std::optional<std::string> (ownTerm) : std::nullopt;
    for (const char* term : {static_cast<const char*> ("xterm-256color"), static_cast<const char*> (nullptr)})
    {
        if (term != nullptr)
            ::setenv ("TERM", term, 1);
        else
            ::unsetenv ("TERM");
        ::unsetenv ("NO_COLOR");
        ::setenv ("KORVAN_PASSED_ON", "kept", 1);
        // The child's own shell expands the three variables, so the text shows the environment it
        // was given. The third one proves that the rest of the environment is inherited and not
        // replaced.
        const auto result =
            executeCmdAndGetOutput (sh ("printf '%s|%s|%s' \"$TERM\" \"$NO_COLOR\" \"$KORVAN_PASSED_ON\""), {});
        EXPECT_EQ (result.output, "dumb|1|kept") << (term != nullptr ? term : "no TERM");
    }
    ::unsetenv ("KORVAN_PASSED_ON");
    // The environment belongs to the whole process, so later tests would see the change. If TERM
    // was unset at the start, the loop's last pass has already left it so.
    if (savedTerm)
        ::setenv ("TERM", savedTerm->c_str(), 1);
}

TEST (Subprocess, QuietQuickCommandGivesEmptyOutputAndNoChunkLine)
{
    const ScopedLogCapture log;
    int calls = 0;
    const auto result = executeCmdAndGetOutput ({"/bin/true"}, [&] (const juce::String&) { ++calls; });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.isEmpty());
    EXPECT_EQ (calls, 0);
    const auto info = log.messages (orn::log::Info);
    // The output message is logged even when it is empty, so the count stays at three, and the
    // callback given here adds no line.
    ASSERT_EQ (info.size(), 3u);
    EXPECT_EQ (info[1], "");
    EXPECT_EQ (info[2], "====================");
}

TEST (Subprocess, ChunkLinesOnlyWithACallback)
{
    // The pause keeps the child alive after its first line, so there is output to hand over before
    // the run ends.
    const auto script = sh ("echo first; sleep 0.7; echo second");
    const auto chunkLines = [] (const ScopedLogCapture& log)
    {
        int n = 0;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: a line that has these words further on is not counted.
        for (const auto& line : log.messages (orn::log::Info))
            n += line.rfind ("subprocess chunk: ", 0) == 0 ? 1 : 0;
        return n;
    };
    {
        const ScopedLogCapture log;
        juce::String received;
        const auto result = executeCmdAndGetOutput (script, [&] (const juce::String& piece) { received += piece; });
        EXPECT_EQ (received, "first\nsecond\n");
        EXPECT_EQ (result.output, "first\nsecond\n");
        EXPECT_GE (chunkLines (log), 1);
        EXPECT_EQ (log.first (orn::log::Info), "/bin/sh -c echo first; sleep 0.7; echo second");
    }
    {
        const ScopedLogCapture log;
        EXPECT_EQ (executeCmdAndGetOutput (script, {}).output, "first\nsecond\n");
        EXPECT_EQ (chunkLines (log), 0);
    }
}

TEST (Subprocess, PiecesArriveWhileTheChildRuns)
{
    const TempFolder temp;
    const auto done = temp.file ("done");
    std::vector<bool> childFinishedAtPiece;
    juce::String received;
    const auto result = executeCmdAndGetOutput (
        sh ("for i in 1 2 3 4 5 6; do echo line$i; sleep 0.2; done; touch '" + done.getFullPathName() + "'"),
        [&] (const juce::String& piece)
        {
            received += piece;
            // The script creates the file only after its last line and pause, about 1.2 seconds
            // in. A piece that arrives while the file is absent was therefore delivered during the
            // run.
            childFinishedAtPiece.push_back (done.existsAsFile());
        });

    EXPECT_EQ (result.output, "line1\nline2\nline3\nline4\nline5\nline6\n");
    EXPECT_EQ (received, result.output);
    ASSERT_GE (childFinishedAtPiece.size(), 2u);
    EXPECT_FALSE (childFinishedAtPiece.front()) << "the first piece came only after the child had finished";
}

TEST (Subprocess, ChildRunningPastTheLimitIsKilledWithItsPartialOutput)
{
    const ScopedLogCapture log;
    const TempFolder temp;
    const auto childPid = temp.file ("child.pid");
    const auto grandchildPid = temp.file ("grandchild.pid");
    // The kill comes at the limit, not before it and not a multiple of it later: the margin covers starting the
    // child, the kill and the reads after it on a loaded machine, and is no more than the limit itself.
    constexpr auto limit = 1000ms;
    constexpr auto margin = 1000ms;
    const auto started = std::chrono::steady_clock::now();
    // The shell records its own id ($$) and that of its background sleep ($!), then stays in wait.
    // Left alone, both would last 60 seconds, so only the limit can bring the call back in time.
    const auto result = subprocess::detail::executeCmdAndGetOutput (
        sh ("echo $$ > '" + childPid.getFullPathName() + "'; sleep 60 & echo $! > '" + grandchildPid.getFullPathName() +
            "'; echo partial; wait"),
        {}, limit);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);

    EXPECT_GE (took, limit) << "the child was killed before its time limit";
    EXPECT_LT (took, limit + margin) << "the child was killed " << took.count() << " ms after its start, not at its "
                                     << limit.count() << " ms limit";
    EXPECT_EQ (result.output, "partial\n");
    EXPECT_NE (result.exitCode, 0);
    // The direct child must be gone as soon as the call returns, so it is checked once. The
    // grandchild is not this process's to reap, so it gets time to disappear.
    EXPECT_FALSE (processExists (childPid)) << "the child was not reaped";
    EXPECT_TRUE (processEnds (grandchildPid)) << "a program the child started outlived it";

    const auto info = log.messages (orn::log::Info);
    ASSERT_GE (info.size(), 3u);
    EXPECT_EQ (info[info.size() - 2], "partial\n");
    EXPECT_EQ (info.back(), "====================");
    ASSERT_EQ (log.messages (orn::log::Warn).size(), 1u);
    EXPECT_EQ (log.messages (orn::log::Warn)[0], "Timed out after 1000 ms, the program was killed");
}

// The updater's own limit (two minutes) is pinned with the other shipped waits in ShippedConstantsTest.cpp.
TEST (Subprocess, TestsCanShortenTheRunLimit)
{
    const ScopedLogCapture log;
    const ScopedSeams seams;
    seams->runTimeLimit = 300ms;
    // exec lets sleep take over the shell's process, so there is a single process to kill. The 300
    // ms in the warning shows that the two-argument form took its limit from the seam.
    const auto result = executeCmdAndGetOutput (sh ("echo partial; exec sleep 60"), {});
    EXPECT_EQ (result.output, "partial\n");
    EXPECT_EQ (log.messages (orn::log::Warn),
               std::vector<std::string>{"Timed out after 300 ms, the program was killed"});
}

TEST (Subprocess, ZeroByteCutsTheOutputButNotTheCallback)
{
    const ScopedLogCapture log;
    juce::String received;
    // printf turns \000 into a zero byte. The result stops there, while the callback gets the text
    // on both sides without the zero. The pause puts "ghi" in a later read, which must not be
    // added to the already cut result.
    const auto result = executeCmdAndGetOutput (sh ("printf 'abc\\000def'; sleep 0.6; printf 'ghi'"),
                                                [&] (const juce::String& piece) { received += piece; });
    EXPECT_EQ (result.output, "abc");
    EXPECT_EQ (received, "abcdefghi");
    const auto info = log.messages (orn::log::Info);
    ASSERT_GE (info.size(), 3u);
    EXPECT_EQ (info[info.size() - 2], "abc");
}

// JUCE accepts the overlong form C0 80 as UTF-8 and reads it as a zero that ends the text: everything after
// it would be invisible to the error classification and the progress parser.
TEST (Subprocess, OutputTextKeepsEveryCharacterOfMalformedUtf8)
{
    struct Case
    {
        const char* bytes;
        juce::String expected;
    };
    // Each byte of an invalid sequence becomes the character of the same number, so C0 80 gives
    // U+00C0 and U+0080. E0 80 AF is an overlong "/", ED A0 80 a surrogate, and F4 90 80 80 lies
    // above U+10FFFF. In the last case seven digits put C3 in the eighth byte and A9 in the ninth;
    // its literal is split because a hex escape would swallow the digits that follow.
    const Case cases[] = {
        {"ok \xC3\xA9", juce::String::fromUTF8 ("ok \xC3\xA9")},
        {"\xC0\x80 Leaving...", juce::String::charToString (0xC0) + juce::String::charToString (0x80) + " Leaving..."},
        {"\xE0\x80\xAF/", juce::String::charToString (0xE0) + juce::String::charToString (0x80) +
                              juce::String::charToString (0xAF) + "/"},
        {"\xED\xA0\x80",
         juce::String::charToString (0xED) + juce::String::charToString (0xA0) + juce::String::charToString (0x80)},
        {"\xF4\x90\x80\x80", juce::String::charToString (0xF4) + juce::String::charToString (0x90) +
                                 juce::String::charToString (0x80) + juce::String::charToString (0x80)},
        // After a long ASCII run, and a valid sequence across an eight-byte boundary.
        {"Writing at 0x00010000 \xC0\x80 (12 %)",
         "Writing at 0x00010000 " + juce::String::charToString (0xC0) + juce::String::charToString (0x80) + " (12 %)"},
        {"0123456\xC3\xA9"
         "89abcdef",
         "0123456" + juce::String::charToString (0xE9) + "89abcdef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (subprocess::textFromOutput (c.bytes, std::strlen (c.bytes)), c.expected) << c.bytes;

    juce::String captured;
    // The same bytes through a real child: octal 300 200 is C0 80, and %% prints one percent sign.
    // The error text and the 50 stand after them, so both are found only if the text is not cut
    // there.
    const auto result = executeCmdAndGetOutput (sh ("printf '\\300\\200 (50 %%) A fatal error occurred'"),
                                                [&] (const juce::String& piece) { captured += piece; });
    EXPECT_TRUE (result.output.contains ("A fatal error occurred"));
    EXPECT_TRUE (captured.contains ("A fatal error occurred"));
    EXPECT_EQ (parseLastPercent (result.output), 50);
}

TEST (Subprocess, SequenceCutBetweenTwoPiecesArrivesWholeWithTheLater)
{
    // The two bytes of "\xC3\xA9" a poll interval apart: the first piece ends inside the sequence.
    std::vector<juce::String> pieces;
    const auto result = executeCmdAndGetOutput (sh ("printf 'caf\\303'; sleep 0.7; printf '\\251 ok'"),
                                                [&] (const juce::String& piece) { pieces.push_back (piece); });
    const auto cafe = "caf" + juce::String::charToString (0xE9) + " ok";
    EXPECT_EQ (result.output, cafe);
    // The lone C3 is held back from the first piece and joined with the A9 of the second, so
    // neither piece holds half a character.
    ASSERT_EQ (pieces.size(), 2u);
    EXPECT_EQ (pieces[0], "caf");
    EXPECT_EQ (pieces[1], juce::String::charToString (0xE9) + " ok");
}

TEST (Subprocess, OutputBeyondTheBufferIsPassedOnButNotKept)
{
    std::size_t received = 0;
    // tr replaces the zero bytes because a zero would end the text. With plain ASCII one character
    // is one byte, so the lengths compare directly: 65535 kept, all 200000 passed on.
    const auto result =
        executeCmdAndGetOutput (sh ("head -c 200000 /dev/zero | tr '\\000' x"), [&] (const juce::String& piece)
                                { received += static_cast<std::size_t> (piece.length()); });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.output.length(), 65535);
    EXPECT_EQ (received, 200000u);
}

// Without a callback the runner keeps only what the result holds, as it reads: the first 65535 bytes in order.
TEST (Subprocess, OutputBeyondTheBufferWithoutACallbackKeepsTheFirstBytes)
{
    // The 5 + 300000 bytes already exceed what is kept. "late" comes in a read of its own after
    // the pause and must still be dropped.
    const auto result = executeCmdAndGetOutput (sh ("printf 'start'; head -c 300000 /dev/zero | tr '\\000' y; "
                                                    "sleep 0.6; printf 'late'"),
                                                {});
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_EQ (result.output.length(), 65535);
    EXPECT_TRUE (result.output.startsWith ("startyyy"));
    EXPECT_FALSE (result.output.contains ("late"));
}

// The end of the child, not of its output, ends the run: a child that closes its output and goes on is waited
// for, and one that ends while something it started still holds the output open is not held up by it.
TEST (Subprocess, TheChildsEndEndsTheRunWhateverHoldsItsOutput)
{
    const TempFolder folder;
    const auto pidFile = folder.file ("holder.pid");
    struct Case
    {
        juce::String script;
        int exitCode;
        juce::String output;
    };
    // In the first case the output closes 0.3 seconds before the exit, so stopping at its end
    // would miss the 7. In the second the sleep inherits the output, and waiting for that to close
    // would take 30 seconds.
    const Case cases[] = {
        {"printf 'abc'; exec >&- 2>&-; sleep 0.3; exit 7", 7, "abc"},
        {"printf 'xyz'; sleep 30 & echo $! > '" + pidFile.getFullPathName() + "'; exit 3", 3, "xyz"},
    };
    for (const auto& c : cases)
    {
        const auto result = executeCmdAndGetOutput (sh (c.script), {});
        EXPECT_EQ (result.exitCode, c.exitCode) << c.script;
        EXPECT_EQ (result.output, c.output) << c.script;
    }
    // The run came back while the program holding the output was still there.
    EXPECT_TRUE (processExists (pidFile));
    ::kill (pidFile.loadFileAsString().trim().getIntValue(), SIGKILL);
}

TEST (Subprocess, ProgramThatCannotStartGivesMinusOneAndNoOutput)
{
    const ScopedLogCapture log;
    const auto result = executeCmdAndGetOutput ({"/nonexistent/korvan-tool", "-l"}, [] (const juce::String&) {});
    EXPECT_EQ (result.exitCode, -1);
    EXPECT_TRUE (result.output.isEmpty());
    const auto info = log.messages (orn::log::Info);
    // A failed start logs the command line alone, with neither an output message nor the
    // separator.
    ASSERT_EQ (info.size(), 1u);
    EXPECT_EQ (info[0], "/nonexistent/korvan-tool -l");

    EXPECT_EQ (executeCmdAndGetOutput ({}, {}).exitCode, -1);
}

TEST (Subprocess, CheckingVariantRunsRetriesPlusOneTimes)
{
    const TempFolder temp;
    const auto runs = temp.file ("runs");
    const auto script = sh ("echo run >> '" + runs.getFullPathName() + "'; echo not yet");

    const auto started = std::chrono::steady_clock::now();
    // One retry means two runs, each followed by the 500 ms wait, the last one included: hence at
    // least 1000 ms.
    EXPECT_FALSE (executeCmdAndCheckOutput (script, "READY", 1, {}));
    EXPECT_EQ (countLines (runs), 2u);
    EXPECT_GE (std::chrono::steady_clock::now() - started, 1000ms) << "500 ms after each failing run";

    // Removed so that its absence afterwards proves that -1 retries, -1 + 1 = 0 runs, start
    // nothing.
    runs.deleteFile();
    EXPECT_FALSE (executeCmdAndCheckOutput (script, "READY", -1, {}));
    EXPECT_FALSE (runs.exists());
}

TEST (Subprocess, CheckingVariantStopsAtTheFirstRunThatMatches)
{
    const TempFolder temp;
    const auto runs = temp.file ("runs");
    const auto path = runs.getFullPathName();
    // The second run prints the marker; the expected text is matched case-sensitively.
    const auto script =
        sh ("if [ -f '" + path + "' ]; then echo READY; else echo ready; fi; echo run >> '" + path + "'");
    // The first run finds no file, prints "ready" and then creates it; the second finds it and
    // prints "READY". Two of the six permitted runs are used.
    EXPECT_TRUE (executeCmdAndCheckOutput (script, "READY", 5, {}));
    EXPECT_EQ (countLines (runs), 2u);
}

TEST (Subprocess, ExitRequestOfTheWorkerKillsTheChildAndSkipsRetries)
{
    const ScopedLogCapture log;
    const TempFolder temp;
    const auto runs = temp.file ("runs");
    const auto pidFile = temp.file ("child.pid");
    // Starts as true, so that false at the end can only come from the call. It is atomic because
    // the worker thread writes it.
    std::atomic<bool> matched{true};

    Worker worker (
        [&]
        {
            // exec keeps the id written by $$ valid for the sleep that follows. "Leaving..." is
            // not printed, so without the exit request up to four runs would be due.
            matched = executeCmdAndCheckOutput (sh ("echo run >> '" + runs.getFullPathName() + "'; echo $$ > '" +
                                                    pidFile.getFullPathName() + "'; echo flashing; exec sleep 60"),
                                                "Leaving...", 3, [] (const juce::String&) {});
        });
    worker.startThread();
    // The request must meet a child that has started; sent earlier, it could end the worker with
    // nothing to kill.
    waitForFile (pidFile);

    worker.signalThreadShouldExit();
    // The application's window gives the worker only a moment; here a generous bound tells "ended" from "hung".
    EXPECT_TRUE (worker.waitForThreadToExit (10000));
    EXPECT_TRUE (worker.finished);
    EXPECT_FALSE (matched);
    EXPECT_FALSE (processExists (pidFile)) << "the flashing program outlived the worker";
    EXPECT_EQ (countLines (runs), 1u) << "a retry was started after the exit request";
    ASSERT_FALSE (log.messages (orn::log::Warn).empty());
    EXPECT_EQ (log.messages (orn::log::Warn)[0], "Stopped: the task was asked to exit, the program was killed");
    const auto info = log.messages (orn::log::Info);
    // With a callback given, chunk lines may stand in between, so the output and the separator are
    // looked up from the end.
    ASSERT_GE (info.size(), 2u);
    EXPECT_EQ (info.back(), "====================");
    EXPECT_EQ (info[info.size() - 2], "flashing\n");
}

} // namespace
