// The updater run by an ordinary user, as owners run it: the shipped application (with the harness that presses
// every button the moment it appears) starts as nobody, without privileges, against a virtual Korvan 50 whose
// device nodes a udev rule gives to that user, or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "virtual/device/ProductScenarios.h"
#include "virtual/device/ToolScenario.h"
#include "virtual/device/UsbTestbed.h"
#include "virtual/device/VirtualProduct.h"
#include "wrapper/UsbDriverWrapper_linux.h"

namespace
{

namespace fs = std::filesystem;
using Rights = virtual_device::UsbTestbed::NodeRights;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The access page's hint, as an owner reads it.
constexpr const char* kAccessHint =
    "This computer does not let your user account open the device. Install the updater's udev rule (the "
    "package installs it; from a source build run \"sudo scripts/install-udev-rule.sh\"), unplug and replug the "
    "device, then try again; if you were added to a group for it instead, log out and in first.";

std::string readFile (const fs::path& path)
{
    std::ifstream in (path);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

struct Outcome
{
    std::string report; // the harness's lines: "run finished 0|1 ...", "ended_on <title>: <text>"
    std::string log;    // the updater's log file
    std::string output; // its standard output and error
};

class UnprivilegedRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (virtual_device::UsbTestbed::isActive());
        if (::geteuid() != 0 || ::access (kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "needs root to start the updater as another user, and setpriv";
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display";
        scratch = fs::temp_directory_path() / ("korvan-unprivileged-" + std::to_string (::getpid()));
        fs::create_directories (scratch);
    }

    void TearDown() override
    {
        std::error_code ec;
        if (! scratch.empty())
            fs::remove_all (scratch, ec);
    }

    // Runs beside the updater, with the updater's log file and the bus.
    using Meanwhile = std::function<void (const fs::path& log, virtual_device::UsbTestbed& bed)>;

    // One complete run of the probe as nobody, with the nodes' rights as given.
    Outcome runAsNobody (Rights serialLines, Rights usbNodes, const Meanwhile& meanwhile = {})
    {
        virtual_device::ToolScenario tools;
        virtual_device::UsbTestbed bed;
        bed.setNodeRights (serialLines, usbNodes, kNobody, kNoGroup);
        const auto root = bed.addRootHub (1);
        const auto desk = bed.addHub (root, 2);
        virtual_device::ProductOptions options;
        options.toolEventsFile = tools.eventsPath();
        virtual_device::VirtualProduct product (bed, desk, 1, virtual_device::Model::korvan50, options);
        // The stand-ins, run by nobody too, count their runs and write their events beside the scenario.
        fs::permissions (fs::path (tools.path()).parent_path(), fs::perms::all, fs::perm_options::replace);
        fs::permissions (tools.path(), fs::perms::all, fs::perm_options::replace);

        const auto home = scratch / "home";
        fs::create_directories (home);
        std::vector<std::pair<std::string, std::string>> set = virtual_device::childEnvironment (bed, tools);
        set.emplace_back ("HOME", home.string());
        if (const char* cookie = std::getenv ("XAUTHORITY"))
        {
            fs::copy_file (cookie, home / ".Xauthority", fs::copy_options::overwrite_existing);
            set.emplace_back ("XAUTHORITY", (home / ".Xauthority").string());
        }
        for (const auto& entry : fs::recursive_directory_iterator (scratch))
            EXPECT_EQ (::chown (entry.path().c_str(), kNobody, kNoGroup), 0);
        EXPECT_EQ (::chown (scratch.c_str(), kNobody, kNoGroup), 0);

        auto entries = virtual_device::environmentWith (set);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        const auto report = (scratch / "report").string();
        std::vector<std::string> args{kSetpriv,          "--reuid", "65534", "--regid", "65534", "--clear-groups", "--",
                                      KORVAN_PROBE_PATH, "--out",   report,  "--t0",    "0",     "runs",           "1"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        const auto output = (scratch / "output").string();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        pid_t pid = -1;
        const int error = ::posix_spawn (&pid, kSetpriv, &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy (&actions);
        EXPECT_EQ (error, 0);
        const auto logPath = home / "Documents" / "Tessaline" / "korvan-updater.log";
        std::thread beside;
        if (meanwhile && error == 0)
            beside = std::thread ([&] { meanwhile (logPath, bed); });
        int status = -1;
        if (error == 0)
            ::waitpid (pid, &status, 0);
        if (beside.joinable())
            beside.join();
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << readFile (output);

        return {readFile (report), readFile (logPath), readFile (output)};
    }

    fs::path scratch;
};

bool has (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

TEST_F (UnprivilegedRun, NodesNoRuleGivesEndOnTheAccessPageBeforeAnythingIsWritten)
{
    const auto run = runAsNobody (Rights::withoutRule, Rights::withoutRule);
    EXPECT_TRUE (has (run.report, "run finished 0 ")) << run.report;
    EXPECT_TRUE (has (run.report, std::string ("ended_on Firmware Update Failed: ") + kAccessHint)) << run.report;
    EXPECT_TRUE (has (run.report, "E004: Failed to install USB driver")) << run.report;
    // The port refused is named in the log; the module was not even probed.
    EXPECT_TRUE (has (run.log, "Linux: this user may not open /dev/ttyACM")) << run.log;
    EXPECT_TRUE (has (run.log, "Permission denied")) << run.log;
    EXPECT_FALSE (has (run.log, " read_mac")) << run.log;
    EXPECT_FALSE (has (run.log, " write_flash ")) << run.log;
    EXPECT_FALSE (has (run.log, " -D ")) << run.log;
}

TEST (NodeRightsWithoutARule, UsbNodesReadableByAllWritableByRootSerialLinesRootAndDialouts)
{
    // What a Linux machine without the updater's rule shows: a process may read a USB device node (as listing
    // tools do) without being allowed to write to it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give nodes away";
    virtual_device::UsbTestbed bed;
    bed.setNodeRights (Rights::withoutRule, Rights::withoutRule, kNobody, kNoGroup);
    const auto root = bed.addRootHub (1);
    virtual_device::VirtualProduct normal (bed, root, 1, virtual_device::Model::korvan50);
    virtual_device::ProductOptions inDfuMode;
    inDfuMode.startMode = virtual_device::Mode::dfu;
    virtual_device::VirtualProduct updating (bed, root, 2, virtual_device::Model::korvan50, inDfuMode);

    const auto* dialout = ::getgrnam ("dialout");
    ASSERT_NE (dialout, nullptr);
    // The rights as the kernel holds them, read straight from it (this process's preload would take a /dev path
    // for one inside the testbed): a serial line is the testbed's link to its pty, the node itself.
    const auto rightsOf = [] (const fs::path& node)
    {
        struct stat info
        {
        };
        EXPECT_EQ (::syscall (SYS_newfstatat, AT_FDCWD, node.c_str(), &info, 0), 0) << node;
        return info;
    };
    const fs::path testbed = bed.rootDir();
    for (const auto& port : {normal.commandPort(), normal.espPort()})
    {
        const auto pty = fs::read_symlink (testbed / fs::path (port).relative_path());
        const auto info = rightsOf (pty);
        EXPECT_EQ (info.st_mode & 07777, 0660u) << port;
        EXPECT_EQ (info.st_uid, 0u) << port;
        EXPECT_EQ (info.st_gid, dialout->gr_gid) << port;
    }
    const auto dfuId = updating.identity().dfuId;
    const auto devices = usb::sysfs::listUsbDevices();
    const auto node = std::find_if (devices.begin(), devices.end(),
                                    [&] (const usb::DeviceRecord& d) { return d.has (dfuId.vid, dfuId.pid); });
    ASSERT_NE (node, devices.end());
    ASSERT_FALSE (node->nodePath.empty());
    const auto info = rightsOf (testbed / fs::path (node->nodePath).relative_path());
    EXPECT_EQ (info.st_mode & 07777, 0664u);
    EXPECT_EQ (info.st_uid, 0u);
    EXPECT_EQ (info.st_gid, 0u);
}

TEST_F (UnprivilegedRun, DfuNodeReadableButNotWritableStopsBeforeTheMcuIsWritten)
{
    // A rule that gives the serial ports but misses the DFU-mode id: its node stays as Linux leaves it, readable by
    // every user but writable by root only. The access check asks for both, so the module is written, the MCU is
    // not.
    const auto run = runAsNobody (Rights::user, Rights::withoutRule);
    EXPECT_TRUE (has (run.report, std::string ("ended_on Firmware Update Failed: ") + kAccessHint)) << run.report;
    EXPECT_TRUE (has (run.report, "E004: Failed to install USB driver")) << run.report;
    EXPECT_TRUE (has (run.log, "DFU device present, needs driver installation")) << run.log;
    EXPECT_TRUE (has (run.log, "Linux: this user may not open /dev/bus/usb/001/")) << run.log;
    EXPECT_TRUE (has (run.log, " write_flash ")) << run.log;
    EXPECT_FALSE (has (run.log, " -D ")) << run.log;
}

TEST_F (UnprivilegedRun, RightsThatUdevGivesAMomentLateAreWaitedFor)
{
    // udev applies the rule's rights a moment after the DFU-mode node appears: here only once the updater has
    // found the device without them, so the install state's wait is what lets the run finish.
    bool granted = false;
    const auto run = runAsNobody (Rights::user, Rights::withoutRule,
                                  [&granted] (const fs::path& log, virtual_device::UsbTestbed& bed)
                                  {
                                      for (int i = 0; i < 600 && ! granted; ++i)
                                      {
                                          if (has (readFile (log), "DFU device present, needs driver installation"))
                                          {
                                              std::this_thread::sleep_for (std::chrono::milliseconds (500));
                                              bed.setNodeRights (Rights::user, Rights::user, kNobody, kNoGroup);
                                              granted = true;
                                          }
                                          else
                                              std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                      }
                                  });
    EXPECT_TRUE (granted) << run.log;
    EXPECT_TRUE (has (run.report, "run finished 1 ")) << run.report << run.output;
    EXPECT_FALSE (has (run.log, "may not open")) << run.log;
}

TEST_F (UnprivilegedRun, NodesGivenToTheUserReachTheFinishPage)
{
    const auto run = runAsNobody (Rights::user, Rights::user);
    EXPECT_TRUE (has (run.report, "run finished 1 ")) << run.report << run.output;
    EXPECT_TRUE (has (run.log, "DFU device found with driver installed")) << run.log;
    EXPECT_FALSE (has (run.log, "may not open")) << run.log;
}

} // namespace
