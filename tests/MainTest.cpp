#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "Main.h"
#include "ProductConfig.h"
#include "orn/log/Log.h"

namespace
{

namespace fs = std::filesystem;

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (in), {}};
}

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
        product::detail::g_detectedConfig = nullptr;
        documents = fs::temp_directory_path() / ("korvan-docs-" + std::to_string (::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (documents);
        fs::create_directories (documents);
        saved = std::move (orn::log::Sinks::defaultSinks);
    }

    void TearDown() override
    {
        orn::log::Sinks::defaultSinks = std::move (saved);
        fs::remove_all (documents);
    }

    fs::path logDir() const { return documents / "Tessaline"; }
    fs::path logFile() const { return logDir() / "korvan-updater.log"; }

    fs::path documents;
    orn::log::Sinks saved;
};

TEST_F (InitLogging, CreatesTheFolderButNoFileUntilTheFirstLine)
{
    FirmwareUpdaterApp::initLoggingIn (documents);
    EXPECT_TRUE (fs::is_directory (logDir()));
    EXPECT_FALSE (fs::exists (logFile()));

    ::testing::internal::CaptureStderr();
    ORN_LOG_DEBUG ("hidden {}", 1);
    ORN_LOG_INFO ("shown {}", 2);
    const auto err = ::testing::internal::GetCapturedStderr();

    const auto text = readFile (logFile());
    EXPECT_EQ (text.find ("hidden"), std::string::npos);
    EXPECT_NE (text.find ("shown 2\n"), std::string::npos);
    EXPECT_EQ (text.rfind ("[INFO ]{MainTest.cpp:", 0), 0u);
    EXPECT_EQ (err, text); // the same line reaches standard error, after the file
}

TEST_F (InitLogging, RotatesOnlyAFileLargerThanOneMebibyte)
{
    struct Case
    {
        std::size_t size;
        bool rotated;
    };
    for (const auto& c : {Case{1048576, false}, Case{1048577, true}})
    {
        fs::create_directories (logDir());
        writeBytes (logFile(), c.size, 'n');
        writeBytes (fs::path (logFile().string() + ".bak"), 10, 'o');

        FirmwareUpdaterApp::initLoggingIn (documents);
        ::testing::internal::CaptureStderr();
        ORN_LOG_INFO ("after start-up");
        ::testing::internal::GetCapturedStderr();

        const auto backup = readFile (logFile().string() + ".bak");
        const auto current = readFile (logFile());
        if (c.rotated)
        {
            EXPECT_EQ (backup, std::string (c.size, 'n'));
            EXPECT_EQ (current.rfind ("[INFO ]", 0), 0u) << "a new log is started";
        }
        else
        {
            EXPECT_EQ (backup, std::string (10, 'o'));
            EXPECT_EQ (current.substr (0, c.size), std::string (c.size, 'n'));
            EXPECT_NE (current.find ("after start-up"), std::string::npos);
        }
        fs::remove_all (logDir());
    }
}

TEST_F (InitLogging, AFileDeletedWhileRunningIsRecreatedByTheNextLine)
{
    FirmwareUpdaterApp::initLoggingIn (documents);
    ::testing::internal::CaptureStderr();
    ORN_LOG_INFO ("first");
    fs::remove (logFile());
    ORN_LOG_WARN ("second");
    ::testing::internal::GetCapturedStderr();

    const auto text = readFile (logFile());
    EXPECT_EQ (text.find ("first"), std::string::npos);
    EXPECT_NE (text.find ("[WARN ]"), std::string::npos);
    EXPECT_NE (text.find ("second"), std::string::npos);
}

TEST_F (InitLogging, FolderThatCannotBeCreatedLeavesStandardErrorAtErrorOnly)
{
    // A plain file where the documents folder should be: nothing can be created below it.
    const auto blocked = documents / "my \"docs\\x";
    writeBytes (blocked, 1, 'x');
    // Start from the registry a fresh process has: standard error at Error.
    orn::log::Sinks::defaultSinks = std::move (saved);

    ::testing::internal::CaptureStderr();
    FirmwareUpdaterApp::initLoggingIn (blocked);
    ORN_LOG_INFO ("not shown");
    ORN_LOG_ERROR ("shown");
    const auto err = ::testing::internal::GetCapturedStderr();

    const auto expectedPath = documents.string() + "/my \\\"docs\\\\x/Tessaline";
    EXPECT_EQ (err.substr (0, err.find ('\n') + 1), "Failed to create log directory: \"" + expectedPath + "\"\n");
    EXPECT_EQ (err.find ("not shown"), std::string::npos);
    EXPECT_NE (err.find ("[ERROR]{MainTest.cpp:"), std::string::npos);
    EXPECT_NE (err.find ("} shown\n"), std::string::npos);
    saved = std::move (orn::log::Sinks::defaultSinks);
}

} // namespace

namespace
{

TEST_F (InitLogging, LogFileThatCannotBeWrittenLosesOnlyTheFileLines)
{
    // Where the file cannot take a line, the line still reaches standard error, nothing is thrown and nothing
    // claims a log was written. Made without mounts or lowered privileges, so they also hold for the superuser:
    // procfs lets nobody create a file; /dev/full fails every write with "no space left on device".
    struct Case
    {
        const char* name;
        std::function<void (const fs::path& logDir, const fs::path& logFile)> prepare;
        bool fileKeepsLines;
    };
    const Case cases[] = {
        {"log folder in which no file can be created",
         [] (const fs::path& dir, const fs::path&) { fs::create_directory_symlink ("/proc/sys/kernel", dir); }, false},
        {"disk full",
         [] (const fs::path& dir, const fs::path& file)
         {
             fs::create_directories (dir);
             fs::create_symlink ("/dev/full", file);
         },
         false},
        {"folder in the log file's place",
         [] (const fs::path&, const fs::path& file) { fs::create_directories (file); }, false},
        {"documents folder missing", [] (const fs::path&, const fs::path&) {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto docs = documents / "Documents";
        const auto dir = docs / "Tessaline";
        const auto file = dir / "korvan-updater.log";
        if (std::string (c.name) != "documents folder missing")
            fs::create_directories (docs);
        c.prepare (dir, file);

        ::testing::internal::CaptureStderr();
        FirmwareUpdaterApp::initLoggingIn (docs);
        ORN_LOG_INFO ("first line");
        ORN_LOG_WARN ("second line");
        const auto err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (err.find ("Failed to create log directory"), std::string::npos) << err;
        EXPECT_NE (err.find ("} first line\n"), std::string::npos) << err;
        EXPECT_NE (err.find ("} second line\n"), std::string::npos) << err;
        if (c.fileKeepsLines)
            EXPECT_EQ (readFile (file), err);
        else if (fs::is_directory (file))
            EXPECT_TRUE (fs::is_empty (file));
        else
            EXPECT_FALSE (fs::is_regular_file (file));

        orn::log::Sinks::defaultSinks = orn::log::Sinks();
        fs::remove_all (docs);
    }
}

} // namespace
