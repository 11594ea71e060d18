/*
 * Checks where the application's start-up puts its log and what happens when that place cannot be
 * written. The fixture gives each test its own documents folder and sets the process-wide log
 * sinks aside. A test then prepares the folders, calls start() while standard error is captured,
 * logs a few lines, and compares the file with the capture. The last test covers how the fallback
 * folder is derived from the environment, which it changes and puts back.
 */
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "Main.h"
#include "ProductConfig.h"
#include "Transcript.h"
#include "orn/log/Log.h"

namespace
{

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so sizes and text can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (in), {}};
}

// Replaces what the file held. The parent folder must exist, as a failed open is not reported.
void writeBytes (const fs::path& path, std::size_t count, char fill)
{
    std::ofstream out (path, std::ios::binary);
    out << std::string (count, fill);
}

/** A documents folder of its own, and the log registry put back as it was afterwards. */
class InitLogging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        documents = fs::temp_directory_path() / ("korvan-docs-" + std::to_string (::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (documents);
        fs::create_directories (documents);
        saved = std::move (orn::log::Sinks::defaultSinks);
    }

    void TearDown() override
    {
        // Put back before the folder is deleted, so the test's own sinks are no longer registered
        // when their file goes.
        orn::log::Sinks::defaultSinks = std::move (saved);
        fs::remove_all (documents);
    }

    fs::path logDir() const { return documents / "Tessaline"; }
    fs::path logFile() const { return logDir() / "korvan-updater.log"; }
    /** Where the transcript goes when the documents folder cannot take it (the user's state folder). */
    fs::path fallback() const { return documents / "state" / "korvan-firmware-updater"; }

    transcript::Place start() { return FirmwareUpdaterApp::initLoggingIn (documents, fallback()); }

    fs::path documents;
    orn::log::Sinks saved;
};

TEST_F (InitLogging, TheFirstLineSaysWhereTheLogIsAndLaterLinesFollowIt)
{
    ::testing::internal::CaptureStderr();
    const auto place = start();
    ORN_LOG_DEBUG ("hidden {}", 1);
    ORN_LOG_INFO ("shown {}", 2);
    const auto err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (place.file, logFile());
    EXPECT_TRUE (place.usual);
    EXPECT_FALSE (fs::exists (fallback()));
    const auto text = readFile (logFile());
    // Index just past the first newline. Without a newline, npos + 1 wraps to 0, the first line is
    // then empty, and the check on its ending fails.
    const auto firstLineEnd = text.find ('\n') + 1;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ (text.rfind ("[INFO ]{Main.cpp:", 0), 0u) << text;
    EXPECT_TRUE (text.substr (0, firstLineEnd).ends_with ("} Log file: " + logFile().string() + "\n")) << text;
    EXPECT_EQ (text.find ("hidden"), std::string::npos);
    EXPECT_EQ (text.substr (firstLineEnd).rfind ("[INFO ]{MainTest.cpp:", 0), 0u) << text;
    EXPECT_TRUE (text.ends_with ("} shown 2\n")) << text;
    EXPECT_EQ (err, text); // every line reaches standard error too
}

TEST_F (InitLogging, RotatesOnlyAFileLargerThanOneMebibyte)
{
    struct Case
    {
        std::size_t size;
        bool rotated;
    };
    // 1048576 is 1024 * 1024: a file of exactly that size is kept, and one byte more rotates it.
    for (const auto& c : {Case{1048576, false}, Case{1048577, true}})
    {
        fs::create_directories (logDir());
        writeBytes (logFile(), c.size, 'n');
        // An older backup with other contents shows whether it was replaced or left alone.
        writeBytes (fs::path (logFile().string() + ".bak"), 10, 'o');

        ::testing::internal::CaptureStderr();
        start();
        ORN_LOG_INFO ("after start-up");
        ::testing::internal::GetCapturedStderr();

        const auto backup = readFile (logFile().string() + ".bak");
        const auto current = readFile (logFile());
        if (c.rotated)
        {
            EXPECT_EQ (backup, std::string (c.size, 'n'));
            EXPECT_EQ (current.rfind ("[INFO ]{Main.cpp:", 0), 0u) << "a new log is started";
        }
        else
        {
            EXPECT_EQ (backup, std::string (10, 'o'));
            // The old bytes still stand at the front, so the new lines were appended to them.
            EXPECT_EQ (current.substr (0, c.size), std::string (c.size, 'n'));
            EXPECT_NE (current.find ("after start-up"), std::string::npos);
        }
        // The next size starts without this round's log and backup.
        fs::remove_all (logDir());
    }
}

TEST_F (InitLogging, AFileDeletedWhileRunningIsRecreatedByTheNextLine)
{
    ::testing::internal::CaptureStderr();
    start();
    ORN_LOG_INFO ("first");
    // The file goes while logging is active; only a sink that notices this can put the next line
    // in a new file at the same path.
    fs::remove (logFile());
    ORN_LOG_WARN ("second");
    ::testing::internal::GetCapturedStderr();

    const auto text = readFile (logFile());
    // The earlier line is gone with the deleted file, which shows that the file read here is a new
    // one.
    EXPECT_EQ (text.find ("first"), std::string::npos);
    EXPECT_NE (text.find ("[WARN ]"), std::string::npos);
    EXPECT_NE (text.find ("second"), std::string::npos);
}

TEST_F (InitLogging, ATranscriptIsKeptWhereverItCanBeWritten)
{
    // The documents folder's log first, then the state folder's, then standard error alone. Made without mounts or
    // lowered privileges, so they also hold for the superuser: a plain file in a folder's place lets nothing be
    // created below it; procfs lets nobody create a file; /dev/full fails every write with "no space left".
    enum Where
    {
        usual,
        fallbackFile,
        standardErrorOnly
    };
    const auto blockFolder = [] (const fs::path& folder)
    {
        // Only the parent is made; the folder's own name is then taken by a one-byte file.
        fs::create_directories (folder.parent_path());
        writeBytes (folder, 1, 'x');
    };
    const auto diskFull = [] (const fs::path& folder)
    {
        fs::create_directories (folder);
        // Opening the link succeeds and only writing fails, so this case is noticed only by a
        // start-up that checks its writes.
        fs::create_symlink ("/dev/full", folder / "korvan-updater.log");
    };
    struct Case
    {
        const char* name;
        std::function<void (const fs::path& usualFolder, const fs::path& fallbackFolder)> prepare;
        Where where;
    };
    // The functions get the log folder and the fallback folder, not the documents folder itself.
    // The first case therefore removes the parent, and start-up has to create both levels again.
    const Case cases[] = {
        {"documents folder missing",
         [] (const fs::path& docs, const fs::path&) { fs::remove_all (docs.parent_path()); }, usual},
        {"log folder cannot be created", [&] (const fs::path& docs, const fs::path&) { blockFolder (docs); },
         fallbackFile},
        {"log folder in which no file can be created",
         [] (const fs::path& docs, const fs::path&) { fs::create_directory_symlink ("/proc/sys/kernel", docs); },
         fallbackFile},
        {"disk full", [&] (const fs::path& docs, const fs::path&) { diskFull (docs); }, fallbackFile},
        {"folder in the log file's place",
         [] (const fs::path& docs, const fs::path&) { fs::create_directories (docs / "korvan-updater.log"); },
         fallbackFile},
        {"neither folder can be created",
         [&] (const fs::path& docs, const fs::path& state)
         {
             blockFolder (docs);
             blockFolder (state);
         },
         standardErrorOnly},
        {"both disks full",
         [&] (const fs::path& docs, const fs::path& state)
         {
             diskFull (docs);
             diskFull (state);
         },
         standardErrorOnly},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Needed from the second round on, as each round ends by removing the folder.
        fs::create_directories (documents);
        c.prepare (logDir(), fallback());

        ::testing::internal::CaptureStderr();
        const auto place = start();
        ORN_LOG_DEBUG ("hidden");
        ORN_LOG_INFO ("next line");
        const auto err = ::testing::internal::GetCapturedStderr();

        // The first line with its newline; empty if there is none, which fails the checks on it
        // below.
        const auto firstLine = err.substr (0, err.find ('\n') + 1);
        EXPECT_TRUE (err.ends_with ("} next line\n")) << err;
        EXPECT_EQ (err.find ("hidden"), std::string::npos);
        switch (c.where)
        {
            case usual:
                EXPECT_EQ (place.file, logFile());
                EXPECT_TRUE (place.usual);
                // The file equals the whole capture, so the first line is in it as well.
                EXPECT_EQ (readFile (logFile()), err);
                break;
            case fallbackFile:
            {
                const auto file = fallback() / "korvan-updater.log";
                EXPECT_EQ (place.file, file);
                EXPECT_FALSE (place.usual);
                // Using the fallback is a warning, where the usual place gives an Info line; the
                // text also names the folder that failed.
                EXPECT_EQ (firstLine.rfind ("[WARN ]{Main.cpp:", 0), 0u) << firstLine;
                EXPECT_TRUE (firstLine.ends_with ("} Log file: " + file.string() + " (" + logDir().string() +
                                                  " cannot be written)\n"))
                    << firstLine;
                EXPECT_EQ (readFile (file), err);
                break;
            }
            case standardErrorOnly:
                // No file at all is told by an empty optional, not by an empty path.
                EXPECT_EQ (place.file, std::nullopt);
                EXPECT_EQ (firstLine.rfind ("[WARN ]{Main.cpp:", 0), 0u) << firstLine;
                EXPECT_TRUE (firstLine.ends_with ("} Log file: none, this log goes to standard error only (neither " +
                                                  logDir().string() + " nor " + fallback().string() +
                                                  " can be written)\n"))
                    << firstLine;
                break;
        }

        // Drops this round's sinks before their folder is removed, so the next round does not also
        // write to them.
        orn::log::Sinks::defaultSinks = orn::log::Sinks();
        // Links are removed and not followed, so /dev/full and the procfs folder behind them are
        // untouched.
        fs::remove_all (documents);
    }
}

#ifdef __linux__
TEST (TranscriptFallback, TheUsersStateFolderFromTheEnvironmentOrItsDefault)
{
    const char* saved = std::getenv ("XDG_STATE_HOME");
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed below.
    const std::optional<std::string> before = saved != nullptr ? std::optional<std::string> (saved) : std::nullopt;
    const auto home =
        fs::path (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString());
    struct Case
    {
        std::optional<std::string> value;
        fs::path expected;
    };
    // Only an absolute path is used, with the application's folder added to it. Unset, empty and
    // relative values all lead to the default below the home folder.
    const Case cases[] = {
        {"/var/tmp/state", "/var/tmp/state/korvan-firmware-updater"},
        {std::nullopt, home / ".local/state/korvan-firmware-updater"},
        {"", home / ".local/state/korvan-firmware-updater"},
        {"relative/state", home / ".local/state/korvan-firmware-updater"}, // ignored, as the XDG rules say
    };
    for (const auto& c : cases)
    {
        if (c.value)
            ::setenv ("XDG_STATE_HOME", c.value->c_str(), 1);
        else
            ::unsetenv ("XDG_STATE_HOME");
        EXPECT_EQ (transcript::fallbackFolder(), c.expected) << c.value.value_or ("(unset)");
    }
    // Tells a variable that was unset from one that was set but empty, and restores either.
    if (before)
        ::setenv ("XDG_STATE_HOME", before->c_str(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}

#endif

} // namespace
