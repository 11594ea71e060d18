// Try the updater without hardware: builds a virtual device for a scenario and starts the real, unchanged
// updater from its application folder as a child process that sees only that device. The updater knows
// nothing of this: the virtual USB bus comes from the testbed's preloads, the flashing programs in the
// application folder are the stand-ins, and a temporary home folder takes its documents folder and log.
//
// Usage: korvan_demo [--step-ms N] [--updater PATH] [--as-user UID] [SCENARIO]
//        --as-user (as root): the updater runs as that user, without privileges, and the device nodes are given
//        to it as the package's udev rule gives them to the user at the seat.
//        korvan_demo --list

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "orn/log/Log.h"
#include "virtual/demo/DemoScenarios.h"
#include "virtual/device/ProductScenarios.h"
#include "virtual/device/ToolScenario.h"
#include "virtual/device/UsbTestbed.h"
#include "virtual/device/VirtualProduct.h"

namespace
{

std::atomic<pid_t> g_child{0};

void forwardSignal (int signal)
{
    if (const pid_t child = g_child.load(); child > 0)
        ::kill (child, signal);
}

void printList (std::ostream& out)
{
    out << "Scenarios (korvan_demo SCENARIO, or scripts/run.sh SCENARIO):\n";
    for (const auto& s : demo::demoScenarios())
        out << "  " << s.name << std::string (s.name.size() < 20 ? 20 - s.name.size() : 1, ' ') << s.summary << '\n';
    out << "More combinations: MODEL/FAULT, MODEL one of korvan-50 korvan-100 lumet-vanta lumet-bryn lumet-corvo,\n"
           "FAULT one of:\n";
    for (const auto& [fault, what] : virtual_device::scenarioFaults())
        out << "  " << fault << std::string (fault.size() < 20 ? 20 - fault.size() : 1, ' ') << what << '\n';
}

struct Options
{
    bool list = false;
    std::string scenario{demo::kDefaultScenario};
    std::optional<int> stepMs;
    std::string updater = KORVAN_DEMO_UPDATER;
    std::optional<uid_t> asUser;
};

std::optional<Options> parseArguments (int argc, char** argv)
{
    Options o;
    bool named = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--list")
            o.list = true;
        else if ((a == "--step-ms" || a == "--updater" || a == "--as-user") && i + 1 < argc)
        {
            const std::string value = argv[++i];
            if (a == "--updater")
                o.updater = value;
            else if (a == "--as-user")
            {
                char* end = nullptr;
                const long uid = std::strtol (value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || uid <= 0 || uid > 0x7fffffff)
                    return std::nullopt;
                o.asUser = static_cast<uid_t> (uid);
            }
            else
            {
                char* end = nullptr;
                const long ms = std::strtol (value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || ms < 0 || ms > 10000)
                    return std::nullopt;
                o.stepMs = static_cast<int> (ms);
            }
        }
        else if (! a.empty() && a[0] != '-' && ! named)
        {
            o.scenario = a;
            named = true;
        }
        else
            return std::nullopt;
    }
    return o;
}

/** Whether an X display is set and answers; says why not otherwise. */
bool displayReachable()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        std::cerr << "korvan_demo: no display (DISPLAY is not set).\n";
        return false;
    }
    Display* display = XOpenDisplay (name);
    if (display == nullptr)
    {
        std::cerr << "korvan_demo: the display " << name << " cannot be reached.\n";
        return false;
    }
    XCloseDisplay (display);
    return true;
}

/** Starts the updater with the environment given, from its own folder; returns its process id, or -1.
    posix_spawn, not fork: the testbed's preload wraps libc calls behind locks that another thread of this
    process may hold at the moment of a fork, which would leave a forked child stuck before it ran anything. */
pid_t startUpdater (const std::string& executable, const std::vector<std::pair<std::string, std::string>>& set,
                    std::optional<uid_t> asUser)
{
    auto entries = virtual_device::environmentWith (set);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    const std::string folder = std::filesystem::path (executable).parent_path().string();
    // As another user: setpriv drops the privileges in the child, and the updater never runs as root.
    std::vector<std::string> words{executable};
    if (asUser)
        words = {"/usr/bin/setpriv",
                 "--reuid",
                 std::to_string (*asUser),
                 "--regid",
                 std::to_string (*asUser),
                 "--clear-groups",
                 "--",
                 executable};
    std::vector<char*> args;
    for (auto& word : words)
        args.push_back (word.data());
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());
    ::posix_spawnattr_init (&attributes);
    sigset_t defaults;
    ::sigemptyset (&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaddset (&defaults, signal);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, args[0], &actions, &attributes, args.data(), envp.data());
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
    {
        std::cerr << "korvan_demo: cannot start the updater: " << std::strerror (error) << '\n';
        return -1;
    }
    return pid;
}

/** Gives the user the run's home folder, a copy of the display's cookie and the stand-ins' scenario folder
    (they count their runs and write their events there). */
bool shareWithUser (uid_t uid, const std::string& home, const virtual_device::ToolScenario& tools,
                    std::vector<std::pair<std::string, std::string>>& environment)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::erase_if (environment, [] (const auto& entry) { return entry.first == "XAUTHORITY"; }); // the copy below
    if (const char* cookie = std::getenv ("XAUTHORITY"))
    {
        fs::copy_file (cookie, fs::path (home) / ".Xauthority", fs::copy_options::overwrite_existing, ec);
        environment.emplace_back ("XAUTHORITY", (fs::path (home) / ".Xauthority").string());
    }
    const auto scenarioFolder = fs::path (tools.path()).parent_path();
    fs::permissions (scenarioFolder, fs::perms::all, fs::perm_options::replace, ec);
    fs::permissions (tools.path(), fs::perms::all, fs::perm_options::replace, ec);
    bool ok = ::chown (home.c_str(), uid, uid) == 0;
    for (const auto& entry : fs::recursive_directory_iterator (home, ec))
        ok = ::chown (entry.path().c_str(), uid, uid) == 0 && ok;
    if (! ok)
        std::cerr << "korvan_demo: cannot give " << home << " to user " << uid << ": " << std::strerror (errno) << '\n';
    return ok;
}

/** Waits for the child; meanwhile each line typed on standard input is the user's button sequence. */
int waitForUpdater (pid_t child, virtual_device::VirtualProduct& product)
{
    bool readInput = true;
    for (;;)
    {
        int status = 0;
        const pid_t done = ::waitpid (child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        if (done < 0 && errno != EINTR)
            return 1;

        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (readInput && ::poll (&input, 1, 100) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0)
        {
            char buffer[256];
            const auto n = ::read (STDIN_FILENO, buffer, sizeof (buffer));
            if (n <= 0)
                readInput = false; // standard input closed: no more button presses
            else if (std::memchr (buffer, '\n', static_cast<std::size_t> (n)) != nullptr)
            {
                if (product.mode() == virtual_device::Mode::normal)
                {
                    std::cout << "korvan_demo: buttons held: the device switches to its update (DFU) mode\n"
                              << std::flush;
                    product.enterDfuByButtons();
                }
                else
                    std::cout << "korvan_demo: the device is not in normal mode; nothing to do\n" << std::flush;
            }
        }
        else if (! readInput)
            ::usleep (100 * 1000);
    }
}

} // namespace

int main (int argc, char** argv)
{
    const auto options = parseArguments (argc, argv);
    if (! options)
    {
        std::cerr << "usage: korvan_demo [--step-ms N] [--updater PATH] [--as-user UID] [SCENARIO]\n       korvan_demo "
                     "--list\n";
        return 2;
    }
    if (options->list)
    {
        printList (std::cout);
        return 0;
    }
    auto scenario = demo::resolveScenario (options->scenario);
    if (! scenario)
    {
        std::cerr << "korvan_demo: unknown scenario \"" << options->scenario << "\".\n\n";
        printList (std::cerr);
        return 2;
    }

    if (! virtual_device::UsbTestbed::isActive())
    {
        // Checked before the restart, so the message comes once and plainly.
        if (! displayReachable())
        {
            std::cerr << "The demo shows the updater's window and needs a graphical session. Without one,\n"
                         "scripts/test.sh runs the walkthrough: the same runs under a virtual display (Xvfb),\n"
                         "with screenshots of every page (see README.md).\n";
            return 3;
        }
        return virtual_device::UsbTestbed::restartWithPreloads (argv, "korvan_demo");
    }
    orn::log::Sinks::defaultSinks = orn::log::Sinks(); // the updater's log is the one that matters

    if (! std::filesystem::is_regular_file (options->updater))
    {
        std::cerr << "korvan_demo: no updater at " << options->updater << " (build it first)\n";
        return 1;
    }

    // A home folder of its own: the updater's documents folder and log go there.
    std::string home = (std::filesystem::temp_directory_path() / "korvan-demo-XXXXXX").string();
    if (::mkdtemp (home.data()) == nullptr)
    {
        std::perror ("korvan_demo: cannot create a temporary folder");
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> environment{{"HOME", home}};
    // The display still belongs to the real user.
    if (std::getenv ("XAUTHORITY") == nullptr)
        if (const char* realHome = std::getenv ("HOME"))
            if (const auto cookie = std::filesystem::path (realHome) / ".Xauthority"; std::filesystem::exists (cookie))
                environment.emplace_back ("XAUTHORITY", cookie.string());

    std::string toolText = scenario->toolScenario;
    if (options->stepMs)
        toolText += "step-ms=" + std::to_string (*options->stepMs) + "\n";
    virtual_device::ToolScenario tools (toolText);
    auto productOptions = scenario->options;
    productOptions.toolEventsFile = tools.eventsPath();
    // The DFU-mode device compares what dfu-util wrote with the image in the updater's application folder.
    const auto contents = std::filesystem::path (options->updater).parent_path().parent_path();
    const auto& config = *virtual_device::identityOf (scenario->model).config;
    productOptions.mcuImage = (contents / "Resources" / "Images" / config.slug / config.mcuFirmwareFile).string();
    // Each block takes the device as long as a stand-in's progress step, so a person sees the download.
    productOptions.dfuTiming.blockPollMs = static_cast<std::uint32_t> (options->stepMs.value_or (60));

    virtual_device::UsbTestbed bed;
    if (options->asUser)
    {
        if (! shareWithUser (*options->asUser, home, tools, environment))
            return 1;
        bed.setNodeRights (virtual_device::UsbTestbed::NodeRights::user, virtual_device::UsbTestbed::NodeRights::user,
                           *options->asUser, static_cast<gid_t> (*options->asUser));
    }
    const auto root = bed.addRootHub (1);
    const auto desk = bed.addHub (root, 2);
    virtual_device::VirtualProduct product (bed, desk, 1, scenario->model, productOptions);
    for (auto& entry : virtual_device::childEnvironment (bed, tools))
        environment.push_back (std::move (entry));

    const auto& identity = product.identity();
    std::cout << "korvan_demo: scenario " << scenario->name << ": a virtual " << identity.config->displayName
              << " on a simulated USB bus.\n"
              << "korvan_demo: documents folder of this run: " << home << "/Documents\n";
    if (demo::needsButtonSequence (*scenario))
        std::cout << "korvan_demo: when the updater asks for the button sequence, press Enter here: that holds\n"
                     "             the device's buttons and it switches to its update mode.\n";
    std::cout << std::flush;

    struct sigaction forward
    {
    };
    forward.sa_handler = forwardSignal;
    ::sigemptyset (&forward.sa_mask);
    ::sigaction (SIGINT, &forward, nullptr);
    ::sigaction (SIGTERM, &forward, nullptr);
    ::sigaction (SIGHUP, &forward, nullptr);

    const pid_t child = startUpdater (options->updater, environment, options->asUser);
    if (child < 0)
        return 1;
    g_child = child;
    const int result = waitForUpdater (child, product);
    g_child = 0;

    std::cout << "korvan_demo: the updater ended (exit status " << result << ").\n";
    const auto dfu = product.dfuReport();
    if (dfu.deviceAppeared)
    {
        std::cout << "korvan_demo: the DFU device: " << dfu.bytesWritten << " bytes written, " << dfu.leaveRequests
                  << " leave request(s)";
        if (dfu.leaveRequests > 0)
            std::cout << (dfu.imageCheck.empty() ? ", its flash equals the image" : ", " + dfu.imageCheck);
        std::cout << ".\n";
        for (const auto& error : dfu.protocolErrors)
            std::cout << "korvan_demo: the DFU device saw a wrong request: " << error << '\n';
    }
    const auto logFolder = std::filesystem::path (home) / "Documents" / "Tessaline";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator (logFolder, ec))
        if (entry.path().extension() == ".log")
            std::cout << "korvan_demo: log: " << entry.path().string() << '\n';
    std::cout << "korvan_demo: the folder " << home << " is kept; remove it when you no longer need it.\n";
    return result;
}
