/*
 * Checks the logger from header text to finished output. Header cases call getLogHeader directly.
 * Dispatch cases build a LogImpl over a local Sinks registry, whose address it takes, and read
 * back what the capturing sinks kept; the macro case swaps the default registry instead. Sink
 * cases write to a real stream or a temporary file, two of them from several threads, which are
 * joined before the stored text is compared.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "orn/log/FileSink.h"
#include "orn/log/StreamSink.h"
#include "support/LogCapture.h"

namespace
{

using namespace orn::log;
using detail::getLogHeader;
using detail::SourceLocation;

// The three lengths cover the padding of a category to 11 characters: "net" gets 4 spaces on both
// sides, "wxyz" has an odd space left over and gets 3 before and 4 after, and the 15-character
// name is printed whole.
const char kNet[] = "net";
const char kWxyz[] = "wxyz";
const char kLong[] = "a-category-name";

TEST (LogHeader, Table)
{
    const Category none = Category::getDefault();
    const SourceLocation runner{"/src/orn/Runner.cpp", "run", 39};

    struct Case
    {
        Level level;
        Category category;
        SourceLocation location;
        std::string header;
    };
    // Level names are padded to five characters, hence "INFO " with a space, while UNKNOWN is
    // longer and stands for values on both sides of the enum. The file name is what follows the
    // last slash or backslash, so "/src/dir/" leaves an empty name before ":9". A null file gives
    // {unknown} and drops the line number.
    const std::vector<Case> cases{
        {Debug, none, runner, "[DEBUG]{Runner.cpp:39} "},
        {Info, none, runner, "[INFO ]{Runner.cpp:39} "},
        {Warn, none, runner, "[WARN ]{Runner.cpp:39} "},
        {Error, none, runner, "[ERROR]{Runner.cpp:39} "},
        {static_cast<Level> (7), none, runner, "[UNKNOWN]{Runner.cpp:39} "},
        {static_cast<Level> (-1), none, runner, "[UNKNOWN]{Runner.cpp:39} "},
        {Info, Category{kNet}, runner, "[INFO ]<    net    >{Runner.cpp:39} "},
        {Info, Category{kWxyz}, runner, "[INFO ]<   wxyz    >{Runner.cpp:39} "},
        {Info, Category{kLong}, runner, "[INFO ]<a-category-name>{Runner.cpp:39} "},
        {Info, none, {nullptr, "f", 12}, "[INFO ]{unknown} "},
        {Info, none, {"Runner.cpp", "f", 7}, "[INFO ]{Runner.cpp:7} "},
        {Info, none, {"C:\\src\\Win.cpp", "f", 8}, "[INFO ]{Win.cpp:8} "},
        {Info, none, {"/src/dir/", "f", 9}, "[INFO ]{:9} "},
    };
    for (const auto& c : cases)
        EXPECT_EQ (getLogHeader (c.level, c.category, c.location), c.header) << c.header;
}

TEST (LogDispatch, ThresholdsAndOutOfRangeLevels)
{
    auto errorsOnly = std::make_shared<testing_support::CapturingSink> (Error);
    auto infoAndUp = std::make_shared<testing_support::CapturingSink> (Info);
    const Sinks sinks (errorsOnly, infoAndUp);
    // The LogImpl lives for one statement and holds a pointer to sinks, so the registry has to
    // outlive the call. "m{}" with 1 becomes "m1".
    const auto send = [&] (Level level) {
        detail::LogImpl{{"T.cpp", "f", 1}, Category::getDefault(), &sinks}.log (level, "m{}", 1);
    };
    send (Debug);
    send (Info);
    send (Error);
    // 7 lies above Error, so it passes both thresholds. The error sink thus keeps 2 of the 4 lines
    // and the info sink 3; Debug reaches neither.
    send (static_cast<Level> (7));

    EXPECT_EQ (errorsOnly->snapshot(), (std::vector<std::string>{"[ERROR]{T.cpp:1} m1\n", "[UNKNOWN]{T.cpp:1} m1\n"}));
    EXPECT_EQ (infoAndUp->snapshot().size(), 3u);
}

TEST (LogDispatch, MutedCategoryIsSkippedAndBracesAreFormattedOnce)
{
    auto muted = std::make_shared<testing_support::CapturingSink>();
    muted->mutedCategories.insert (Category::getDefault());
    auto open = std::make_shared<testing_support::CapturingSink>();
    const Sinks sinks (muted, open);
    // The argument itself looks like a placeholder. One formatting pass turns "{} {{}}" into "{0}
    // {}"; a second pass over that result would try to fill the braces again.
    detail::LogImpl{{"T.cpp", "f", 2}, Category::getDefault(), &sinks}.log (Info, "{} {{}}", "{0}");

    EXPECT_TRUE (muted->snapshot().empty());
    EXPECT_EQ (open->snapshot(), (std::vector<std::string>{"[INFO ]{T.cpp:2} {0} {}\n"}));
}

TEST (LogDispatch, MacrosCarryTheirOwnFileAndLineAndPathsPrintUnquoted)
{
    testing_support::ScopedLogCapture capture;
    const std::filesystem::path path = "/tmp/some dir/file.txt";
    ORN_LOG_WARN ("opened {}", path);
    // Has to stay directly below the macro call, as the expected line number is counted back from
    // here.
    const int line = __LINE__ - 1;

    const auto lines = capture.sink().snapshot();
    ASSERT_EQ (lines.size(), 1u);
    // Doubled braces come out as single ones in fmt, so only the inner {} takes the line number.
    // The path holds a space, which shows that it is printed without quotes.
    EXPECT_EQ (lines[0], fmt::format ("[WARN ]{{LogTest.cpp:{}}} opened /tmp/some dir/file.txt\n", line));
}

TEST (LogSinks, RawTextIsWrittenWithoutHeader)
{
    std::ostringstream stream;
    const StreamSink<std::ostringstream> sink (stream, Info);
    // Null metadata marks raw text, which gets neither a header nor a newline.
    sink.process (nullptr, "raw");
    EXPECT_EQ (stream.str(), "raw");

    // A stream with badbit set ignores insertions. The text is lost, not held back: once the state
    // is cleared, the stream still has only "raw".
    stream.setstate (std::ios::badbit);
    sink.process (nullptr, "dropped");
    stream.clear();
    EXPECT_EQ (stream.str(), "raw");
}

TEST (LogSinks, TwoThreadsLoggingAtOnceGiveWholeLinesInBothSinks)
{
    // The process id keeps test programs that run at the same time out of each other's file.
    const auto file =
        std::filesystem::temp_directory_path() / ("korvan-log-threads-" + std::to_string (::getpid()) + ".log");
    std::filesystem::remove (file);
    std::ostringstream stream;
    const Sinks sinks (std::make_shared<FileSink> (file, Info),
                       std::make_shared<StreamSink<std::ostringstream>> (stream, Info));

    constexpr int kLines = 300;
    const auto writer = [&] (char tag)
    {
        // Parentheses, not braces, give 80 copies of the letter. A long run of one letter makes a
        // mix of two lines visible, as the pattern below accepts 80 of a or 80 of b but no blend.
        const std::string payload (80, tag);
        for (int i = 0; i < kLines; ++i)
            detail::LogImpl{{"W.cpp", "f", 5}, Category::getDefault(), &sinks}.log (Info, "{} {}", payload, i);
    };
    std::thread a (writer, 'a'), b (writer, 'b');
    // Both writers must be done before the stream is read, since stream.str() takes no lock.
    a.join();
    b.join();

    // The sinks are still alive here, so the lines must have reached the file without the FileSink
    // being destroyed first.
    std::ifstream in (file);
    std::stringstream fileText;
    fileText << in.rdbuf();
    const std::regex whole (R"(\[INFO \]\{W\.cpp:5\} (a{80}|b{80}) \d+)");
    for (const auto& text : {fileText.str(), stream.str()})
    {
        std::istringstream lines (text);
        int count = 0;
        for (std::string line; std::getline (lines, line); ++count)
            ASSERT_TRUE (std::regex_match (line, whole)) << line;
        // 600 lines: none lost, none split in two.
        EXPECT_EQ (count, 2 * kLines);
    }
    std::filesystem::remove (file);
}

TEST (LogSinks, ASinkAddedWhileAnotherThreadLogsGetsEveryLaterLine)
{
    // As a tool adds its own sink after start-up while a worker of the updater logs: the list the worker reads is
    // never changed under it (the thread sanitizer build checks that), and every line logged after the sink was
    // added reaches it.
    const auto first = std::make_shared<testing_support::CapturingSink> (Info);
    Sinks sinks (first);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread worker (
        [&]
        {
            while (! stop)
            {
                detail::LogImpl{{"W.cpp", "f", 5}, Category::getDefault(), &sinks}.log (Info, "line {}",
                                                                                        written.load());
                // Counted only after log has returned, so a counted line has already been through
                // the sinks.
                ++written;
            }
        });
    std::vector<std::shared_ptr<testing_support::CapturingSink>> added;
    for (int i = 0; i < 50; ++i)
    {
        added.push_back (std::make_shared<testing_support::CapturingSink> (Info));
        sinks.addSink (added.back());
        std::this_thread::yield();
    }
    const int beforeLast = written.load();
    // Waiting for ten more counted lines gives the last sink something to receive before the
    // worker is stopped.
    while (written.load() < beforeLast + 10)
        std::this_thread::yield();
    stop = true;
    worker.join();

    EXPECT_EQ (sinks.snapshot()->size(), 51u);
    const auto lastLines = added.back()->snapshot();
    ASSERT_FALSE (lastLines.empty());
    // Every line begun after the last sink was added reached it: all but perhaps the first of the ten counted
    // after it.
    EXPECT_GE (lastLines.size(), 9u);
    // Exact equality holds only after the join, when no line can be between being logged and being
    // counted.
    EXPECT_EQ (first->snapshot().size(), static_cast<std::size_t> (written.load()));
}

TEST (LogSinks, FileSinkRecreatesADeletedFile)
{
    const auto file =
        std::filesystem::temp_directory_path() / ("korvan-log-recreate-" + std::to_string (::getpid()) + ".log");
    std::filesystem::remove (file);
    const FileSink sink (file, Info);
    EXPECT_FALSE (std::filesystem::exists (file)); // nothing is opened until a line comes

    sink.writeToFile ("one\n");
    // Deleted behind the sink's back between two writes. The second write must make a new file,
    // which then holds "two" alone.
    std::filesystem::remove (file);
    sink.writeToFile ("two\n");

    std::ifstream in (file);
    std::string text ((std::istreambuf_iterator<char> (in)), {});
    EXPECT_EQ (text, "two\n");
    std::filesystem::remove (file);
}

} // namespace
