#include "flow/FlowFixture.h"

// The updater as shipped, started on the command line from a copy of its application folder against virtual
// products on the simulated bus, without a display: what a support bench's script sees is its exit status and the
// lines on its stdout, checked here line by line against the JSON lines' schema.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "virtual/device/ProductScenarios.h"

namespace flow_test
{

namespace
{

namespace fs = std::filesystem;

/** Whether a value is of a JSON type: "string", "int", "null". */
bool isOfType (const juce::var& value, const std::string& type)
{
    if (type == "string")
        return value.isString();
    if (type == "int")
        return value.isInt() || value.isInt64();
    if (type == "null")
        return value.isVoid();
    return false;
}

/** The members of each event and their types ("string|null": either). */
const std::map<std::string, std::map<std::string, std::string>>& schema()
{
    static const std::map<std::string, std::map<std::string, std::string>> events{
        {"page", {{"event", "string"}, {"kind", "string"}, {"title", "string"}, {"text", "string"}}},
        {"progress", {{"event", "string"}, {"step", "string"}, {"percent", "int"}}},
        {"message", {{"event", "string"}, {"text", "string"}}},
        {"note", {{"event", "string"}, {"text", "string"}}},
        {"wait", {{"event", "string"}, {"text", "string"}, {"enter", "int"}}},
        {"result",
         {{"event", "string"}, {"status", "int"}, {"outcome", "string"}, {"code", "string|null"}, {"hint", "string"}}},
        {"device",
         {{"event", "string"},
          {"model", "string"},
          {"place", "string"},
          {"mode", "string"},
          {"mcuVersion", "string|null"},
          {"bundledMcuVersion", "string|null"},
          {"bundledModuleVersion", "string|null"}}},
    };
    return events;
}

/** One line checked against the schema: a single JSON object of a known event with exactly its members, each of
    its type; what is wrong, or nothing. */
std::string schemaFault (const std::string& line, juce::var& parsed)
{
    if (const auto result = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed); result.failed())
        return "not JSON: " + result.getErrorMessage().toStdString();
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return "not an object";
    const auto event = parsed["event"].toString().toStdString();
    const auto known = schema().find (event);
    if (known == schema().end())
        return "unknown event \"" + event + "\"";
    auto members = known->second;
    if (event == "page" && parsed["kind"] == juce::var ("info"))
        members.emplace ("version", "string");
    std::set<std::string> seen;
    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString().toStdString();
        const auto type = members.find (name);
        if (type == members.end())
            return "member \"" + name + "\" is not in the schema";
        bool fits = false;
        for (const auto& alternative : juce::StringArray::fromTokens (type->second, "|", ""))
            fits = fits || isOfType (property.value, alternative.toStdString());
        if (! fits)
            return "member \"" + name + "\" is not " + type->second;
        seen.insert (name);
    }
    if (seen.size() != members.size())
        return "members missing";
    if (event == "page" && ! juce::StringArray{"start", "check", "info", "update"}.contains (parsed["kind"].toString()))
        return "unknown page kind";
    if (event == "progress" && (! juce::StringArray{"module", "firmware"}.contains (parsed["step"].toString()) ||
                                static_cast<int> (parsed["percent"]) < 0 || static_cast<int> (parsed["percent"]) > 100))
        return "progress out of its range";
    return {};
}

/** One updater at a time on a machine (its single-instance lock, in /var/tmp): the updaters these tests start take
    turns, whatever ctest runs beside them. Held while the object exists. */
class MachineTurn
{
public:
    MachineTurn() : fd (::open ("/tmp/korvan-cli-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        EXPECT_GE (fd, 0);
        while (fd >= 0 && ::flock (fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~MachineTurn()
    {
        if (fd >= 0)
            ::close (fd);
    }
    MachineTurn (const MachineTurn&) = delete;
    MachineTurn& operator= (const MachineTurn&) = delete;

private:
    const int fd;
};

struct Ended
{
    int status = -1;                // the exit status, or -1 when the process did not exit by itself
    std::vector<std::string> lines; // stdout
    std::string errors;             // stderr (the log's lines)
};

class CliRun : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        scratch = fs::temp_directory_path() / ("korvan-cli-" + std::to_string (::getpid()));
        fs::remove_all (scratch);
        fs::create_directories (scratch / "home");
        // A copy of the shipped application folder, so that a test may damage its files.
        fs::copy (KORVAN_APP_CONTENTS_DIR, scratch / "Contents",
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all (scratch, ec);
        FlowTest::TearDown();
    }

    fs::path updater() const { return scratch / "Contents" / "MacOS" / "korvan-firmware-updater"; }
    fs::path logFile() const { return scratch / "home" / "Documents" / "Tessaline" / "korvan-updater.log"; }

    /** What each stdout line gets to do while the updater runs: the process's id and its stdin. */
    using OnLine = std::function<void (const std::string& line, pid_t pid, int input)>;

    /** Runs program with args, without a display, with a home folder of its own, until it ends; onLine sees each
        line of its stdout as it arrives. */
    Ended run (const fs::path& program, const std::vector<std::string>& args, const OnLine& onLine = {})
    {
        // An updater started by something else on this machine (a demo) holds the single-instance lock: the run is
        // started again once that one has ended (a generous outer limit only against a hang).
        const auto limit = std::chrono::steady_clock::now() + 10min;
        for (;;)
        {
            auto ended = runOnce (program, args, onLine);
            if (ended.status != 75 ||
                ended.errors.find ("Another Korvan Firmware Updater is running") == std::string::npos ||
                std::chrono::steady_clock::now() > limit)
                return ended;
            std::this_thread::sleep_for (1s);
        }
    }

    Ended runOnce (const fs::path& program, const std::vector<std::string>& args, const OnLine& onLine)
    {
        const MachineTurn turn;
        auto set = virtual_device::childEnvironment (bed, scenario);
        set.emplace_back ("HOME", (scratch / "home").string());
        auto entries = virtual_device::environmentWith (set);
        std::vector<char*> envp;
        for (auto& e : entries)
            if (! e.starts_with ("DISPLAY=") && ! e.starts_with ("WAYLAND_DISPLAY="))
                envp.push_back (e.data());
        envp.push_back (nullptr);
        std::vector<std::string> words{program.string()};
        words.insert (words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);

        int out[2], err[2], in[2];
        EXPECT_EQ (::pipe2 (out, O_CLOEXEC), 0);
        EXPECT_EQ (::pipe2 (err, O_CLOEXEC), 0);
        EXPECT_EQ (::pipe2 (in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        ::posix_spawn_file_actions_adddup2 (&actions, err[1], 2);
        ::posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        pid_t pid = -1;
        const int error = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy (&actions);
        for (const int fd : {out[1], err[1], in[0]})
            ::close (fd);
        Ended ended;
        if (error != 0)
        {
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror (error);
            for (const int fd : {out[0], err[0], in[1]})
                ::close (fd);
            return ended;
        }

        // Both pipes are read until the updater has closed them; a generous outer limit only against a hang.
        const auto limit = std::chrono::steady_clock::now() + 10min;
        std::string pending;
        bool outOpen = true, errOpen = true;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < limit)
        {
            std::array<pollfd, 2> fds{pollfd{outOpen ? out[0] : -1, POLLIN, 0},
                                      pollfd{errOpen ? err[0] : -1, POLLIN, 0}};
            if (::poll (fds.data(), fds.size(), 1000) <= 0)
                continue;
            char buffer[4096];
            if (fds[0].revents != 0)
            {
                const auto got = ::read (out[0], buffer, sizeof buffer);
                outOpen = got > 0;
                pending.append (buffer, got > 0 ? static_cast<std::size_t> (got) : 0);
                for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
                {
                    ended.lines.push_back (pending.substr (0, end));
                    pending.erase (0, end + 1);
                    if (onLine)
                        onLine (ended.lines.back(), pid, in[1]);
                }
            }
            if (fds[1].revents != 0)
            {
                const auto got = ::read (err[0], buffer, sizeof buffer);
                errOpen = got > 0;
                ended.errors.append (buffer, got > 0 ? static_cast<std::size_t> (got) : 0);
            }
        }
        if (outOpen || errOpen)
        {
            ADD_FAILURE() << "the updater did not end; its stderr:\n" << ended.errors;
            ::kill (pid, SIGKILL);
        }
        if (! pending.empty())
            ended.lines.push_back (pending);
        int status = 0;
        ::waitpid (pid, &status, 0);
        ended.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        EXPECT_FALSE (WIFSIGNALED (status)) << "ended by signal " << WTERMSIG (status) << "; stderr:\n" << ended.errors;
        for (const int fd : {out[0], err[0], in[1]})
            ::close (fd);
        return ended;
    }

    Ended runUpdater (const std::vector<std::string>& args, const OnLine& onLine = {})
    {
        return run (updater(), args, onLine);
    }

    /** Every line is a JSON object of the schema, the result comes last and only there (where a result is
        written: not by --list), and a write's progress is written only when its whole percent changes. Returns the
        objects. */
    static std::vector<juce::var> checkedJsonLines (const Ended& ended, bool withResult = true)
    {
        std::vector<juce::var> objects;
        std::string lastProgress;
        for (std::size_t i = 0; i < ended.lines.size(); ++i)
        {
            juce::var parsed;
            const auto fault = schemaFault (ended.lines[i], parsed);
            EXPECT_EQ (fault, "") << "line " << i + 1 << ": " << ended.lines[i];
            const auto event = parsed["event"].toString();
            EXPECT_EQ (event == "result", withResult && i + 1 == ended.lines.size())
                << "line " << i + 1 << ": " << ended.lines[i];
            if (event == "progress")
            {
                EXPECT_NE (ended.lines[i], lastProgress) << "line " << i + 1 << " repeats the percent";
                lastProgress = ended.lines[i];
            }
            else
                lastProgress.clear();
            objects.push_back (parsed);
        }
        return objects;
    }

    static std::vector<int> progressOf (const std::vector<juce::var>& objects, const char* step)
    {
        std::vector<int> percents;
        for (const auto& o : objects)
            if (o["event"] == juce::var ("progress") && o["step"] == juce::var (step))
                percents.push_back (static_cast<int> (o["percent"]));
        return percents;
    }

    static juce::var resultOf (const std::vector<juce::var>& objects)
    {
        return objects.empty() ? juce::var() : objects.back();
    }

    static std::string fieldsOf (const juce::var& result) { return juce::JSON::toString (result, true).toStdString(); }

    /** The processes still running a program of the copied application folder (the flashing programs). */
    std::vector<std::string> programsLeft() const
    {
        std::vector<std::string> left;
        const auto folder = (scratch / "Contents").string();
        for (const auto& entry : fs::directory_iterator ("/proc"))
        {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of ("0123456789") != std::string::npos)
                continue;
            std::ifstream file (entry.path() / "cmdline");
            std::string cmdline ((std::istreambuf_iterator<char> (file)), {});
            if (cmdline.find (folder) != std::string::npos)
                left.push_back (name + " " + cmdline);
        }
        return left;
    }

    bool loggedByUpdater (const std::string& text) const
    {
        std::ifstream file (logFile());
        const std::string written ((std::istreambuf_iterator<char> (file)), {});
        return written.find (text) != std::string::npos;
    }

    fs::path scratch;
};

} // namespace

TEST_F (CliRun, KorvanUpdatedWithoutADisplayExitsZeroWithEveryLineOfTheSchema)
{
    auto& device = plug (Model::korvan50);
    const auto ended = runUpdater ({"--cli", "--json"});
    const auto objects = checkedJsonLines (ended);
    const auto result = resultOf (objects);

    EXPECT_EQ (ended.status, 0) << ended.errors;
    EXPECT_EQ (result["outcome"], juce::var ("updated")) << fieldsOf (result);
    EXPECT_TRUE (result["code"].isVoid()) << fieldsOf (result);
    EXPECT_TRUE (imageWrittenInto (device));
    EXPECT_EQ (device.espWrites().size(), 1u);
    // The pages as the window shows them, with the version to install, and both writes' progress up to 100.
    std::vector<std::string> versions;
    for (const auto& o : objects)
        if (o["kind"] == juce::var ("info"))
            versions.push_back (o["version"].toString().toStdString());
    EXPECT_EQ (versions.size(), 2u);
    EXPECT_EQ (versions.back(), "1.3.0");
    for (const char* step : {"module", "firmware"})
    {
        const auto percents = progressOf (objects, step);
        ASSERT_FALSE (percents.empty()) << step;
        EXPECT_TRUE (std::is_sorted (percents.begin(), percents.end())) << step;
        EXPECT_EQ (percents.back(), 100) << step;
    }
    EXPECT_TRUE (loggedByUpdater ("started on the command line (--cli)"));
    EXPECT_TRUE (loggedByUpdater ("Command line run ended: updated (exit status 0)"));
}

TEST_F (CliRun, LumetButtonSequenceWaitsForEnterThenForTheDevice)
{
    auto& device = plug (Model::lumetBryn);
    int waits = 0;
    const auto ended = runUpdater ({"--cli", "--json"},
                                   [&] (const std::string& line, pid_t, int input)
                                   {
                                       if (line.find ("\"event\":\"wait\"") == std::string::npos)
                                           return;
                                       ++waits;
                                       // The owner holds the buttons, then presses Enter.
                                       device.enterDfuByButtons();
                                       EXPECT_EQ (::write (input, "\n", 1), 1);
                                   });
    const auto objects = checkedJsonLines (ended);
    EXPECT_EQ (ended.status, 0) << ended.errors;
    EXPECT_EQ (waits, 1);
    EXPECT_TRUE (imageWrittenInto (device));
    EXPECT_TRUE (loggedByUpdater ("Enter pressed: waiting for the device in firmware update mode"));
}

TEST_F (CliRun, FailurePagesEndWithTheirErrorNumberAndNothingWritten)
{
    struct Case
    {
        const char* name;
        int status;
        const char* code;
    };
    // The device's MCU is newer than the image (1.3.0): E007. One byte of the bundled MCU image changed: E008.
    for (const Case c : {Case{"downgrade", 7, "E007"}, Case{"damaged file", 8, "E008"}})
    {
        SCOPED_TRACE (c.name);
        ProductOptions options;
        if (c.status == 7)
            options.mcuVersion = "2.0.0";
        else
        {
            const auto image =
                scratch / "Contents" /
                imageOf (Model::korvan50).getRelativePathFrom (bundle::getContentsFolder()).toStdString();
            ASSERT_TRUE (fs::is_regular_file (image)) << image;
            std::fstream file (image, std::ios::in | std::ios::out | std::ios::binary);
            char first = 0;
            file.get (first);
            file.seekp (0);
            file.put (static_cast<char> (first ^ 0x5A));
        }
        auto& device = plug (Model::korvan50, options);
        const auto ended = runUpdater ({"--cli", "--json"});
        const auto result = resultOf (checkedJsonLines (ended));

        EXPECT_EQ (ended.status, c.status) << ended.errors;
        EXPECT_EQ (result["outcome"], juce::var ("failed")) << fieldsOf (result);
        EXPECT_EQ (result["code"], juce::var (c.code)) << fieldsOf (result);
        EXPECT_TRUE (device.espWrites().empty());
        EXPECT_EQ (device.dfuReport().bytesWritten, 0u);
        unplug (device);
    }
}

TEST_F (CliRun, TwoDevicesAreListedAndRefusedWithAndWithoutDevice)
{
    auto& korvan = plug (Model::korvan50);
    auto& lumet = plug (Model::lumetVanta);
    // Their places on the bus: the USB paths of their own hubs ("1-2.1").
    const auto korvanPlace = fs::path (korvan.hubPath()).filename().string();
    const auto lumetPlace = fs::path (lumet.hubPath()).filename().string();

    const auto listed = runUpdater ({"--list", "--json"});
    EXPECT_EQ (listed.status, 0) << listed.errors;
    const auto devices = checkedJsonLines (listed, false);
    ASSERT_EQ (devices.size(), 2u);
    std::map<std::string, juce::var> byModel;
    for (const auto& d : devices)
        byModel[d["model"].toString().toStdString()] = d;
    ASSERT_EQ (byModel.count ("Korvan 50"), 1u) << fieldsOf (devices[0]);
    ASSERT_EQ (byModel.count ("Lumet VANTA"), 1u) << fieldsOf (devices[1]);
    const auto& k = byModel["Korvan 50"];
    EXPECT_EQ (k["place"], juce::var (juce::String (korvanPlace)));
    EXPECT_EQ (k["mode"], juce::var ("normal"));
    EXPECT_EQ (k["mcuVersion"], juce::var ("1.2.0"));
    EXPECT_EQ (k["bundledMcuVersion"], juce::var ("1.3.0"));
    EXPECT_TRUE (k["bundledModuleVersion"].isString());
    const auto& l = byModel["Lumet VANTA"];
    EXPECT_EQ (l["place"], juce::var (juce::String (lumetPlace)));
    EXPECT_TRUE (l["mcuVersion"].isVoid()); // a Lumet has no command port

    struct Case
    {
        std::vector<std::string> args;
        const char* outcome;
    };
    for (const auto& c : {Case{{"--cli", "--json"}, "several-devices"},
                          Case{{"--cli", "--json", "--device", korvanPlace}, "several-devices"},
                          Case{{"--cli", "--json", "--device=9-9"}, "no-device-at-place"}})
    {
        SCOPED_TRACE (testing::PrintToString (c.args));
        const auto ended = runUpdater (c.args);
        const auto result = resultOf (checkedJsonLines (ended));
        EXPECT_EQ (ended.status, 20) << ended.errors;
        EXPECT_EQ (result["outcome"], juce::var (c.outcome)) << fieldsOf (result);
    }
    for (const auto* device : {&korvan, &lumet})
    {
        EXPECT_TRUE (device->espWrites().empty());
        EXPECT_EQ (device->dfuReport().bytesWritten, 0u);
        EXPECT_EQ (device->dfuCommands(), 0);
    }
}

TEST_F (CliRun, CtrlCDuringTheModuleWriteEndsItReleasesEverythingAndExits130)
{
    // A module write slow enough to be under way when the signal comes.
    scenario.write ("step-ms=200\n");
    auto& device = plug (Model::korvan50);
    bool sent = false;
    const auto ended = runUpdater ({"--cli", "--json"},
                                   [&] (const std::string& line, pid_t pid, int)
                                   {
                                       if (! sent && line.find ("\"step\":\"module\"") != std::string::npos)
                                       {
                                           sent = true;
                                           EXPECT_EQ (::kill (pid, SIGINT), 0);
                                       }
                                   });
    const auto result = resultOf (checkedJsonLines (ended));

    ASSERT_TRUE (sent);
    EXPECT_EQ (ended.status, 130) << ended.errors;
    EXPECT_EQ (result["outcome"], juce::var ("interrupted")) << fieldsOf (result);
    EXPECT_EQ (result["status"], juce::var (130)) << fieldsOf (result);
    // The flashing program was ended before the updater exited, and the firmware half never started.
    EXPECT_EQ (programsLeft(), std::vector<std::string>());
    EXPECT_TRUE (device.espWrites().empty());
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_TRUE (loggedByUpdater ("Stopped by signal 2"));
}

TEST_F (CliRun, UsageErrorsAndTheLauncherPassingOptionsThrough)
{
    const auto unknown = runUpdater ({"--cli", "--frobnicate"});
    EXPECT_EQ (unknown.status, 64);
    EXPECT_TRUE (unknown.lines.empty());
    EXPECT_NE (unknown.errors.find ("unknown option: --frobnicate\nUsage: "), std::string::npos) << unknown.errors;

    // The package's launcher, pointed at the copy: the options arrive as given, one word each.
    std::ifstream shipped (KORVAN_LAUNCHER);
    std::string launcher ((std::istreambuf_iterator<char> (shipped)), {});
    const std::string installed = "/usr/lib/korvan-firmware-updater/Contents";
    ASSERT_NE (launcher.find (installed), std::string::npos) << launcher;
    launcher.replace (launcher.find (installed), installed.size(), (scratch / "Contents").string());
    const auto script = scratch / "launcher";
    std::ofstream (script) << launcher;
    fs::permissions (script, fs::perms::owner_all);
    const auto ended = run (script, {"--cli", "--device", "9-9"});
    EXPECT_EQ (ended.status, 20) << ended.errors;
    ASSERT_FALSE (ended.lines.empty());
    EXPECT_NE (ended.lines.front().find ("No supported device at 9-9"), std::string::npos) << ended.lines.front();
}

TEST_F (CliRun, TheWindowWithoutADisplaySaysSoAndExitsNonZero)
{
    // Without DISPLAY the framework tries the first local display.
    if (fs::exists ("/tmp/.X11-unix/X0"))
        GTEST_SKIP() << "this machine has a display :0, which the window would open on";
    const auto ended = runUpdater ({});
    EXPECT_EQ (ended.status, 69) << ended.errors;
    const std::string line = "No display: the window needs one";
    EXPECT_NE (ended.errors.find (line), std::string::npos) << ended.errors;
    EXPECT_TRUE (loggedByUpdater (line));
}

} // namespace flow_test
