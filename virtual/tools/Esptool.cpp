// Stand-in for esptool 4.x: takes its command lines, checks them as its argument parser does, and prints
// what it prints for the module the bus shows and the outcome the scenario asks for.
//
// Scenario keys: esp-device = sysfs (default) | present | absent;
//                esptool = comma-separated outcomes per run: success | no-chip | busy | permission |
//                          wrong-boot | stops | hang | killed | port-gone (fail-once is stops,success);
//                          killed ends the write half-way with SIGKILL, as when the system kills the tool;
//                          port-gone takes the module's port off the bus half-way through the write (an
//                          "esp-gone" event, ToolEvents.h) and ends as the tool does when the chip stops
//                          answering;
//                step-ms = pause between progress lines (default 60);
//                record-times = 1: note the run's times (sim::startTimeline).

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Sim.h"

namespace
{

constexpr const char* kVersion = "4.8.1";
constexpr const char* kTroubleshooting =
    "For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html\n";
constexpr const char* kMac = "64:e8:33:64:c7:a8";
constexpr unsigned kEspVid = 0x303a;
constexpr unsigned kEspPid = 0x1001;

[[noreturn]] void usageError (const std::string& where, const std::string& message)
{
    sim::err ("usage: esptool [-h] [--chip CHIP] [--port PORT] [--baud BAUD] [--before BEFORE] [--after AFTER]\n"
              "               [--no-stub] [--trace] [--connect-attempts CONNECT_ATTEMPTS]\n"
              "               {read_mac,chip_id,flash_id,write_flash,version} ...\n");
    sim::err (where + ": error: " + message + "\n");
    std::exit (2);
}

struct Image
{
    unsigned long offset;
    std::string path;
    long long size;
};

struct Options
{
    std::optional<std::string> port;
    std::string chip = "auto";
    std::string command;
    std::vector<Image> images;
    int connectAttempts = 7;
};

bool parseNumber (const std::string& text, unsigned long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul (text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0' && text[0] != '-';
}

void requireChoice (const std::string& option, const std::string& value, const std::set<std::string>& choices,
                    const std::string& where)
{
    if (choices.count (value) == 0)
        usageError (where, "argument " + option + ": invalid choice: '" + value + "'");
}

Options parse (int argc, char** argv)
{
    Options o;
    std::vector<std::string> args (argv + 1, argv + argc);
    // --name=value is the same as --name value.
    std::vector<std::string> split;
    for (const auto& a : args)
    {
        const auto eq = a.find ('=');
        if (a.rfind ("--", 0) == 0 && eq != std::string::npos)
        {
            split.push_back (a.substr (0, eq));
            split.push_back (a.substr (eq + 1));
        }
        else
            split.push_back (a);
    }

    std::size_t i = 0;
    const auto value = [&] (const std::string& option, const std::string& where)
    {
        if (i + 1 >= split.size() || split[i + 1].rfind ("-", 0) == 0)
            usageError (where, "argument " + option + ": expected one argument");
        return split[++i];
    };

    const std::set<std::string> chips{"auto",    "esp8266", "esp32",   "esp32s2",
                                      "esp32s3", "esp32c3", "esp32c6", "esp32h2"};
    for (; i < split.size() && o.command.empty(); ++i)
    {
        const auto& a = split[i];
        if (a == "--port" || a == "-p")
            o.port = value ("--port/-p", "esptool");
        else if (a == "--baud" || a == "-b")
        {
            unsigned long baud = 0;
            const auto v = value ("--baud/-b", "esptool");
            if (! parseNumber (v, baud) || baud == 0)
                usageError ("esptool", "argument --baud/-b: invalid arg_auto_int value: '" + v + "'");
        }
        else if (a == "--before")
            requireChoice ("--before", value ("--before", "esptool"),
                           {"default_reset", "usb_reset", "no_reset", "no_reset_no_sync"}, "esptool");
        else if (a == "--after" || a == "-a")
            requireChoice ("--after/-a", value ("--after/-a", "esptool"),
                           {"hard_reset", "soft_reset", "no_reset", "no_reset_stub"}, "esptool");
        else if (a == "--chip" || a == "-c")
        {
            o.chip = value ("--chip/-c", "esptool");
            requireChoice ("--chip/-c", o.chip, chips, "esptool");
        }
        else if (a == "--connect-attempts")
        {
            unsigned long n = 0;
            const auto v = value ("--connect-attempts", "esptool");
            if (! parseNumber (v, n))
                usageError ("esptool", "argument --connect-attempts: invalid int value: '" + v + "'");
            o.connectAttempts = static_cast<int> (std::min (n, 1000ul));
        }
        else if (a == "--trace" || a == "-t" || a == "--no-stub")
            continue;
        else if (a == "read_mac" || a == "chip_id" || a == "flash_id" || a == "write_flash" || a == "version")
            o.command = a;
        else if (a.rfind ("-", 0) == 0)
            usageError ("esptool", "unrecognized arguments: " + a);
        else
            usageError ("esptool", "argument operation: invalid choice: '" + a + "'");
    }
    if (o.command.empty())
        usageError ("esptool", "the following arguments are required: operation");

    const std::string where = "esptool " + o.command;
    std::vector<std::string> positional;
    for (; i < split.size(); ++i)
    {
        const auto& a = split[i];
        if (o.command == "write_flash" && (a == "--flash_mode" || a == "-fm"))
            requireChoice ("--flash_mode/-fm", value ("--flash_mode/-fm", where),
                           {"keep", "qio", "qout", "dio", "dout"}, where);
        else if (o.command == "write_flash" && (a == "--flash_freq" || a == "-ff"))
            requireChoice ("--flash_freq/-ff", value ("--flash_freq/-ff", where),
                           {"keep", "80m", "60m", "48m", "40m", "30m", "26m", "24m", "20m", "16m", "15m", "12m"},
                           where);
        else if (o.command == "write_flash" && (a == "--flash_size" || a == "-fs"))
            requireChoice ("--flash_size/-fs", value ("--flash_size/-fs", where),
                           {"detect", "keep", "1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"}, where);
        else if (o.command == "write_flash" && (a == "--erase-all" || a == "-e" || a == "--compress" || a == "-z"))
            continue;
        else if (a.rfind ("-", 0) == 0)
            usageError ("esptool", "unrecognized arguments: " + a);
        else
            positional.push_back (a);
    }

    if (o.command != "write_flash")
    {
        if (! positional.empty())
            usageError ("esptool", "unrecognized arguments: " + positional.front());
        return o;
    }

    if (positional.empty())
        usageError (where, "the following arguments are required: <address> <filename>");
    if (positional.size() % 2 != 0)
        usageError (where, "argument <address> <filename>: Values must be alternating pairs of <address> "
                           "<filename>");
    for (std::size_t k = 0; k < positional.size(); k += 2)
    {
        unsigned long offset = 0;
        if (! parseNumber (positional[k], offset))
            usageError (where, "argument <address> <filename>: Address \"" + positional[k] + "\" must be a number");
        const auto& file = positional[k + 1];
        const auto size = sim::fileSize (file);
        if (! size)
            usageError (where, "argument <address> <filename>: can't open '" + file +
                                   "': [Errno 2] No such file or directory: '" + file + "'");
        o.images.push_back ({offset, file, *size});
    }
    return o;
}

std::string chipLabel (const Options& o)
{
    return o.chip == "auto" ? "Espressif device" : "ESP32-S3";
}

std::string ttyName (const std::string& port)
{
    const auto slash = port.find_last_of ('/');
    return slash == std::string::npos ? port : port.substr (slash + 1);
}

bool isModule (const std::string& port)
{
    const auto id = sim::ttyUsbId (ttyName (port));
    return id && id->vid == kEspVid && id->pid == kEspPid;
}

/** The serial ports the tool tries without --port: USB serial ports from sysfs, in name order. */
std::vector<std::string> serialPorts (const std::string& deviceMode)
{
    if (deviceMode == "present")
        return {"/dev/ttyACM0"};
    std::vector<std::string> ports;
    for (const auto& name : sim::listDir ("/sys/class/tty"))
        if (sim::ttyUsbId (name))
            ports.push_back ("/dev/" + name);
    std::sort (ports.begin(), ports.end());
    return ports;
}

void connectingDots (int attempts, int stepMs)
{
    sim::out ("Connecting");
    for (int a = 0; a < attempts; ++a)
    {
        sim::sleepMs (stepMs);
        sim::out (".....");
    }
    sim::out ("\n");
}

[[noreturn]] void fatal (const std::string& message)
{
    sim::out ("\nA fatal error occurred: " + message + "\n");
    std::exit (2);
}

[[noreturn]] void openFailure (const std::string& port, int errnoValue, const std::string& reason,
                               const std::string& hint)
{
    const auto detail = sim::format ("([Errno %d] could not open port %s: [Errno %d] %s: '%s')", errnoValue,
                                     port.c_str(), errnoValue, reason.c_str(), port.c_str());
    sim::out ("\nA fatal error occurred: Could not open " + port + ", the port is busy or doesn't exist.\n" + detail +
              "\n" + (hint.empty() ? "" : "\nHint: " + hint + "\n"));
    std::exit (2);
}

void chipBanner (const Options& o, int stepMs)
{
    sim::out ("Connecting....\n");
    if (o.chip == "auto")
        sim::out ("Detecting chip type... ESP32-S3\n");
    sim::out ("Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
              "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
              "Crystal is 40MHz\n");
    sim::out (std::string ("MAC: ") + kMac + "\n");
    sim::sleepMs (stepMs);
    sim::out ("Uploading stub...\nRunning stub...\nStub running...\n");
}

[[noreturn]] void writeFlash (const Options& o, const std::string& port, const std::string& outcome,
                              const sim::Scenario& scenario, int stepMs)
{
    sim::out ("Changing baud rate to 460800\nChanged.\nConfiguring flash size...\n");
    for (const auto& image : o.images)
    {
        const auto end = image.offset + ((static_cast<unsigned long> (image.size) + 4095) / 4096) * 4096 - 1;
        sim::out (sim::format ("Flash will be erased from 0x%08lx to 0x%08lx...\n", image.offset, end));
    }

    const std::size_t stopAt = o.images.size() - 1;
    for (std::size_t n = 0; n < o.images.size(); ++n)
    {
        const auto& image = o.images[n];
        if (image.offset == 0)
            sim::out ("Flash params set to 0x022f\nSHA digest in image updated\n");
        const long long compressed = std::max (1LL, image.size * 6 / 10);
        const long long blocks = (compressed + 16383) / 16384;
        sim::out (sim::format ("Compressed %lld bytes to %lld...\n", image.size, compressed));
        for (long long seq = 0; seq < blocks; ++seq)
        {
            if (outcome == "stops" && n == stopAt && seq * 2 >= blocks)
                fatal ("The chip stopped responding.");
            if (outcome == "killed" && n == stopAt && seq * 2 >= blocks)
                std::raise (SIGKILL);
            if (outcome == "port-gone" && n == stopAt && seq * 2 >= blocks)
            {
                scenario.appendEvent (std::string (tool_events::kEspGone) + " " + port);
                fatal ("The chip stopped responding.");
            }
            const auto address = image.offset + static_cast<unsigned long> (image.size * seq / blocks);
            sim::out (sim::format ("Writing at 0x%08lx... (%lld %%)\n", address, 100 * (seq + 1) / blocks));
            sim::notePercent (static_cast<int> (100 * (seq + 1) / blocks));
            sim::sleepMs (stepMs);
        }
        const double seconds = static_cast<double> (blocks * std::max (stepMs, 1)) / 1000.0;
        sim::out (sim::format ("Wrote %lld bytes (%lld compressed) at 0x%08lx in %.1f seconds (effective %.1f "
                               "kbit/s)...\nHash of data verified.\n",
                               image.size, compressed, image.offset, seconds,
                               static_cast<double> (image.size) * 8.0 / 1000.0 / std::max (seconds, 0.1)));
    }
    sim::out ("\nLeaving...\nHard resetting via RTS pin...\n");
    const auto application =
        std::find_if (o.images.begin(), o.images.end(), [] (const Image& i) { return i.offset == 0x10000; });
    scenario.appendEvent (std::string (tool_events::kEspWritten) + " " + port + " " +
                          (application != o.images.end() ? application->path : std::string ("-")));
    std::exit (0);
}

} // namespace

int main (int argc, char** argv)
{
    const Options o = parse (argc, argv);
    if (o.command == "version")
    {
        sim::out (std::string ("esptool.py v") + kVersion + "\n" + kVersion + "\n");
        return 0;
    }

    const auto scenario = sim::Scenario::load();
    sim::startTimeline (scenario, "esptool");
    const auto deviceMode = scenario.get ("esp-device", "sysfs");
    const int stepMs = scenario.getInt ("step-ms", 60);

    sim::out (std::string ("esptool.py v") + kVersion + "\n");

    std::optional<std::string> modulePort;
    if (o.port)
    {
        sim::out ("Serial port " + *o.port + "\n");
        if (deviceMode != "present" && ! sim::exists (*o.port))
            openFailure (*o.port, 2, "No such file or directory", "Check if the port is correct and ESP connected");
        if (deviceMode == "present" || (deviceMode == "sysfs" && isModule (*o.port)))
            modulePort = o.port;
        else
        {
            connectingDots (o.connectAttempts, stepMs);
            sim::out ("\nA fatal error occurred: Failed to connect to " + chipLabel (o) +
                      ": No serial data received.\n" + kTroubleshooting);
            return 2;
        }
    }
    else
    {
        const auto ports = serialPorts (deviceMode);
        sim::out (sim::format ("Found %zu serial ports\n", ports.size()));
        for (const auto& port : ports)
        {
            sim::out ("Serial port " + port + "\n");
            if (deviceMode == "present" || (deviceMode == "sysfs" && isModule (port)))
            {
                modulePort = port;
                break;
            }
            connectingDots (o.connectAttempts, stepMs);
            sim::out (port + " failed to connect: Failed to connect to " + chipLabel (o) +
                      ": No serial data received.\n" + kTroubleshooting);
        }
        if (! modulePort)
            fatal (sim::format ("Could not connect to an Espressif device on any of the %zu available serial ports.",
                                ports.size()));
    }

    const auto effective = scenario.outcome ("esptool", "esptool", "stops");
    if (effective == "busy")
        openFailure (*modulePort, 16, "Device or resource busy", "");
    if (effective == "permission")
        openFailure (*modulePort, 13, "Permission denied", "Try to add user into dialout or uucp group.");
    if (effective == "no-chip")
    {
        connectingDots (o.connectAttempts, stepMs);
        sim::out ("\nA fatal error occurred: Failed to connect to " + chipLabel (o) + ": No serial data received.\n" +
                  kTroubleshooting);
        return 2;
    }
    if (effective == "wrong-boot")
    {
        sim::out ("Connecting....\n");
        sim::out ("\nA fatal error occurred: Failed to connect to " + chipLabel (o) +
                  ": Wrong boot mode detected (0x13)! The chip needs to be in download mode.\n" + kTroubleshooting);
        return 2;
    }
    if (effective == "hang")
    {
        sim::out ("Connecting....");
        sim::hang();
    }
    if (effective != "success" && effective != "stops" && effective != "killed" && effective != "port-gone")
    {
        sim::err ("esptool stand-in: unknown outcome in scenario: " + effective + "\n");
        return 70;
    }

    chipBanner (o, stepMs);
    if (o.command == "write_flash")
        writeFlash (o, *modulePort, effective, scenario, stepMs);
    if (effective == "stops")
        fatal ("The chip stopped responding.");
    if (effective == "killed")
        std::raise (SIGKILL);
    if (effective == "port-gone")
    {
        scenario.appendEvent (std::string (tool_events::kEspGone) + " " + *modulePort);
        fatal ("The chip stopped responding.");
    }
    if (o.command == "read_mac")
        sim::out (std::string ("MAC: ") + kMac + "\n");
    else if (o.command == "chip_id")
        sim::out ("Chip ID: 0x00000000\n");
    else
        sim::out ("Manufacturer: 20\nDevice: 4016\nDetected flash size: 4MB\n");
    sim::out ("Hard resetting via RTS pin...\n");
    return 0;
}
