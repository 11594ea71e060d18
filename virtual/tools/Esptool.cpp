// Stand-in for esptool, in either generation's words: 4.x as the real 4.12.0 prints (recorded), 5.x as its
// source prints. Takes its command lines, checks them as its argument parser does, and prints what it prints for
// the module the bus shows and the outcome the scenario asks for.
//
// Scenario keys: esp-device = sysfs (default) | present | absent;
//                esptool = comma-separated outcomes per run: success | no-chip | busy | permission |
//                          wrong-boot | stops | hang | killed | port-gone (fail-once is stops,success);
//                          killed ends the write half-way with SIGKILL, as when the system kills the tool;
//                          port-gone takes the module's port off the bus half-way through the write (an
//                          "esp-gone" event, ToolEvents.h) and ends as the tool does when the chip stops
//                          answering;
//                esptool-version = the version it tells (default 4.12.0); 5 and above speak 5.x (dashed
//                          command lines, 4.x's spellings taken with a warning each, errors on standard error,
//                          no "Leaving..."); "none" answers the version question with a usage error, as a
//                          program that is no esptool would;
//                esptool-smart = 1: 5.x writes as for a terminal (colours, bars redrawn in place, finished
//                          stages erased) even with NO_COLOR set or a plain TERM;
//                step-ms = pause between progress lines (default 60);
//                record-times = 1: note the run's times (sim::startTimeline).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "Sim.h"

namespace
{

// Plays an esptool run from a scenario: main() fixes the generation, parses the command line,
// finds a port that counts as the module, asks for the outcome and prints what that outcome shows.
// The two globals g_five and g_smart steer the wording in nearly every helper and must be set
// before parse(), which already depends on them for spellings and errors. Failures leave through
// helpers that do not return, so the code after them may rely on what was checked. No serial port
// is opened; a virtual product learns of a write or a vanished port only from the events appended
// to the scenario.
constexpr const char* kTroubleshooting =
    "For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html\n";
constexpr const char* kMac = "34:85:18:00:00:01";
// Both ids must match for isModule() to take a serial port as the module.
constexpr unsigned kEspVid = 0x303a;
constexpr unsigned kEspPid = 0x1001;

/** The version told and the generation whose words are printed. */
struct Generation
{
    std::string version;
    int major = 4;
    int minor = 12;

    // The one place where the generations are divided: a major number of 5 or more speaks 5.x,
    // everything else 4.x.
    bool five() const { return major >= 5; }
    std::string banner() const { return (five() ? "esptool v" : "esptool.py v") + version + "\n"; }
};

// Reads the numbers out of the version text: "4.12.0" gives major 4 and minor 12, and a text
// without a dot, such as "5", gives minor 0.
Generation generation (const sim::Scenario& scenario)
{
    Generation g;
    g.version = scenario.get ("esptool-version", "4.12.0");
    // atoi stops at the first character that is no digit and gives 0 when there is none, so "none"
    // becomes major 0 and is treated as 4.x.
    g.major = std::atoi (g.version.c_str());
    const auto dot = g.version.find ('.');
    g.minor = dot == std::string::npos ? 0 : std::atoi (g.version.c_str() + dot + 1);
    return g;
}

/** Where 5.x writes as for a terminal: stdout is one, or TERM names a known terminal and NO_COLOR is not set. */
bool smartTerminal (const sim::Scenario& scenario)
{
    // Tested first, so neither NO_COLOR nor TERM can turn off the terminal style when the scenario
    // asks for it or standard output is a terminal.
    if (scenario.get ("esptool-smart", "0") == "1" || ::isatty (1))
        return true;
    const char* term = std::getenv ("TERM");
    const std::set<std::string> terminals{"xterm", "xterm-256color", "screen", "screen-256color", "linux", "vt100"};
    // The null test has to stand before count(), which would build a string from the pointer.
    return term != nullptr && terminals.count (term) > 0 && std::getenv ("NO_COLOR") == nullptr;
}

// Set once in main() before the arguments are parsed and only read afterwards. g_smart is true
// only together with g_five, so code that tests g_smart alone is already in the 5.x case.
bool g_five = false;
bool g_smart = false;

/** An error message: 4.x prints it with the rest, 5.x on standard error (red on a terminal). */
void error (const std::string& text)
{
    if (! g_five)
        sim::out (text);
    else if (g_smart)
        sim::err ("\033[91m" + text + "\033[0m");
    else
        sim::err (text);
}

// Writes to standard error in both generations, unlike error(), and ends with 2, the code Python's
// argparse uses for a bad command line.
[[noreturn]] void usageError (const std::string& where, const std::string& message)
{
    if (g_five)
        sim::err ("Usage: esptool [OPTIONS] COMMAND [ARGS]...\nTry 'esptool -h' for help.\n\n");
    else
        sim::err ("usage: esptool [-h] [--chip CHIP] [--port PORT] [--baud BAUD] [--before BEFORE] [--after AFTER]\n"
                  "               [--no-stub] [--trace] [--connect-attempts CONNECT_ATTEMPTS]\n"
                  "               {read_mac,chip_id,flash_id,write_flash,version} ...\n");
    sim::err (where + ": error: " + message + "\n");
    std::exit (2);
}

// One address and file pair of a write. The size is taken while parsing, and all later figures are
// worked out from it.
struct Image
{
    unsigned long offset;
    std::string path;
    long long size;
};

// The accepted command line. For write-flash, images holds at least one entry in command-line
// order; writeFlash() depends on that and lets its half-way failures happen in the last one.
struct Options
{
    std::optional<std::string> port;
    std::string chip = "auto";
    std::string command; // dashed: read-mac, chip-id, flash-id, write-flash, version
    std::vector<Image> images;
    int connectAttempts = 7;
    std::vector<std::string> deprecations; // 5.x's warnings for 4.x spellings, printed first
};

// Accepts a whole unsigned number in decimal, 0x or octal form: "0x10000" gives 65536, "12k"
// fails. Callers must check the result, since value is written even when the text is refused.
bool parseNumber (const std::string& text, unsigned long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    value = std::strtoul (text.c_str(), &end, 0);
    // The test for a minus sign is needed because strtoul accepts one and returns the wrapped
    // positive value.
    return errno == 0 && end != nullptr && *end == '\0' && text[0] != '-';
}

// Works on its own copy, so callers keep the spelling the user typed for messages: "--flash_mode"
// gives "--flash-mode".
std::string dashed (std::string text)
{
    std::replace (text.begin(), text.end(), '_', '-');
    return text;
}

/** A name in either spelling: 4.x knows only its own (underscores); 5.x takes the dashed one, and 4.x's with a
    deprecation warning. Returns the dashed form, or nothing when this generation does not know the name. */
std::optional<std::string> spelling (Options& o, const std::string& name, const std::set<std::string>& underscored,
                                     const char* kind, const std::string& option = {})
{
    // 4.x compares the name as typed, so "write-flash" is unknown to it, but still returns the
    // dashed form. The rest of the program thus compares commands in one spelling.
    if (! g_five)
    {
        if (underscored.count (name) > 0)
            return dashed (name);
        return std::nullopt;
    }
    const auto wanted = dashed (name);
    // The tables hold only the 4.x names; their dashed forms are derived here, so a new name needs
    // adding just once.
    std::set<std::string> known;
    for (const auto& u : underscored)
        known.insert (dashed (u));
    if (known.count (wanted) == 0)
        return std::nullopt;
    // The name was typed with underscores. The warning is queued, not printed, because main() puts
    // warnings ahead of the banner; when parsing fails later, the usage error is shown without
    // them.
    if (wanted != name)
    {
        if (option.empty())
            o.deprecations.push_back (std::string ("Warning: Deprecated: ") + kind + " '" + name +
                                      "' is deprecated. Use '" + wanted + "' instead.\n");
        else
            o.deprecations.push_back ("Warning: Deprecated: Choice '" + name + "' for option '" + option +
                                      "' is deprecated. Use '" + wanted + "' instead.\n");
    }
    return wanted;
}

// Checks a value against the choices and collects the 5.x warning, but does not store the value:
// reset modes make no difference to what is played.
void requireChoice (Options& o, const std::string& option, const std::string& value,
                    const std::set<std::string>& choices, const std::string& where)
{
    if (! spelling (o, value, choices, "Choice", option))
        usageError (where, "argument " + option + ": invalid choice: '" + value + "'");
}

// Works in two passes over one index: global options up to the command, then the command's own
// arguments. An option placed on the wrong side of the command is therefore refused, as the two
// passes know different names.
Options parse (int argc, char** argv)
{
    Options o;
    std::vector<std::string> args (argv + 1, argv + argc);
    // --name=value is the same as --name value.
    std::vector<std::string> split;
    // Only long options are split, at their first equals sign: "--port=/dev/ttyACM0" becomes two
    // arguments, and an equals sign inside the value survives.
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
    // Returns the argument after the option and moves i onto it. One that starts with a dash
    // counts as missing, so "--port --baud" is an error and does not make "--baud" the port.
    const auto value = [&] (const std::string& option, const std::string& where)
    {
        if (i + 1 >= split.size() || split[i + 1].rfind ("-", 0) == 0)
            usageError (where, "argument " + option + ": expected one argument");
        return split[++i];
    };

    const std::set<std::string> chips{"auto",    "esp8266", "esp32",   "esp32s2",
                                      "esp32s3", "esp32c3", "esp32c6", "esp32h2"};
    const std::set<std::string> commands{"read_mac", "chip_id", "flash_id", "write_flash", "version"};
    // Stops once a command is found. The increment still runs first, so i then stands on the first
    // argument after the command, where the second loop goes on.
    for (; i < split.size() && o.command.empty(); ++i)
    {
        const auto& a = split[i];
        if (a == "--port" || a == "-p")
            o.port = value ("--port/-p", "esptool");
        else if (a == "--baud" || a == "-b")
        {
            // The speed is checked to be a number above zero but not kept.
            unsigned long baud = 0;
            const auto v = value ("--baud/-b", "esptool");
            if (! parseNumber (v, baud) || baud == 0)
                usageError ("esptool", "argument --baud/-b: invalid arg_auto_int value: '" + v + "'");
        }
        else if (a == "--before")
            requireChoice (o, "--before", value ("--before", "esptool"),
                           {"default_reset", "usb_reset", "no_reset", "no_reset_no_sync"}, "esptool");
        else if (a == "--after" || a == "-a")
            requireChoice (o, "--after/-a", value ("--after/-a", "esptool"),
                           {"hard_reset", "soft_reset", "no_reset", "no_reset_stub"}, "esptool");
        else if (a == "--chip" || a == "-c")
        {
            o.chip = value ("--chip/-c", "esptool");
            if (chips.count (o.chip) == 0)
                usageError ("esptool", "argument --chip/-c: invalid choice: '" + o.chip + "'");
        }
        else if (a == "--connect-attempts")
        {
            unsigned long n = 0;
            const auto v = value ("--connect-attempts", "esptool");
            if (! parseNumber (v, n))
                usageError ("esptool", "argument --connect-attempts: invalid int value: '" + v + "'");
            // Limited before the cast, so a huge number cannot become a negative int; 1000 also
            // bounds the time connectingDots() can take. Zero is accepted and prints no dots.
            o.connectAttempts = static_cast<int> (std::min (n, 1000ul));
        }
        else if (a == "--trace" || a == "-t" || a == "--no-stub")
            continue;
        else if (a.rfind ("-", 0) == 0)
            usageError ("esptool", "unrecognized arguments: " + a);
        else if (const auto command = spelling (o, a, commands, "Command"))
            o.command = *command;
        else
            usageError ("esptool", "argument operation: invalid choice: '" + a + "'");
    }
    // Also catches a command line with global options only, which the loop above accepts in full.
    if (o.command.empty())
        usageError ("esptool", "the following arguments are required: operation");

    // Prefix for errors in the command's arguments, such as "esptool write-flash"; unknown
    // arguments are reported under plain "esptool" instead.
    const std::string where = "esptool " + o.command;
    const bool write = o.command == "write-flash";
    std::vector<std::string> positional;
    // The write's options, by their 4.x names; the value sets are the same in both generations.
    const std::map<std::string, std::set<std::string>> writeOptions{
        {"--flash_mode", {"keep", "qio", "qout", "dio", "dout"}},
        {"--flash_freq", {"keep", "80m", "60m", "48m", "40m", "30m", "26m", "24m", "20m", "16m", "15m", "12m"}},
        {"--flash_size", {"detect", "keep", "1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"}},
    };
    // Short forms are mapped to the long name directly, without spelling(), so they cause no
    // deprecation warning in 5.x.
    const std::map<std::string, std::string> shortNames{
        {"-fm", "--flash_mode"}, {"-ff", "--flash_freq"}, {"-fs", "--flash_size"}};
    // spelling() wants a plain set of names, so the keys of the table are copied out.
    std::set<std::string> optionNames;
    for (const auto& [name, choices] : writeOptions)
        optionNames.insert (name);
    for (; i < split.size(); ++i)
    {
        const auto& a = split[i];
        // Stays empty for anything that is not a flash setting. "--erase-all", for one, is unknown
        // to spelling() and is recognised further down.
        std::optional<std::string> option;
        if (write && shortNames.count (a) > 0)
            option = dashed (shortNames.at (a));
        else if (write && a.rfind ("--", 0) == 0)
            option = spelling (o, a, optionNames, "Option");
        if (option)
        {
            // Turns the dashed name back into the table's key: in "flash-mode" the character at
            // index 5 is the dash and becomes an underscore. This holds only for names made of
            // "flash", a separator and one word; another shape would miss the key, and at() would
            // throw.
            const auto underscored = "--" + std::string (option->substr (2)).replace (5, 1, "_");
            const auto v = value (*option, where);
            if (writeOptions.at (underscored).count (v) == 0)
                usageError (where, "argument " + *option + ": invalid choice: '" + v + "'");
        }
        else if (write && (a == "--erase-all" || a == "-e" || a == "--compress" || a == "-z"))
            continue;
        else if (a.rfind ("-", 0) == 0)
            usageError ("esptool", "unrecognized arguments: " + a);
        else
            positional.push_back (a);
    }

    // The other commands take no arguments of their own, so anything left over is an error.
    if (! write)
    {
        if (! positional.empty())
            usageError ("esptool", "unrecognized arguments: " + positional.front());
        return o;
    }

    // Guarantees at least one image to writeFlash(), which computes images.size() - 1.
    if (positional.empty())
        usageError (where, "the following arguments are required: <address> <filename>");
    // Needed before the loop below, which reads positional[k + 1] for each even k.
    if (positional.size() % 2 != 0)
        usageError (where, "argument <address> <filename>: Values must be alternating pairs of <address> "
                           "<filename>");
    for (std::size_t k = 0; k < positional.size(); k += 2)
    {
        unsigned long offset = 0;
        if (! parseNumber (positional[k], offset))
            usageError (where, "argument <address> <filename>: Address \"" + positional[k] + "\" must be a number");
        const auto& file = positional[k + 1];
        // Files are checked here, before any port is looked for, so a missing file is a usage
        // error and uses up no outcome of the scenario.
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

// Gives the name sysfs knows the port by: "/dev/ttyACM0" becomes "ttyACM0", and a name without a
// slash is returned unchanged.
std::string ttyName (const std::string& port)
{
    const auto slash = port.find_last_of ('/');
    return slash == std::string::npos ? port : port.substr (slash + 1);
}

// Judges the port by the USB ids found for its name; a port without ids is no module.
bool isModule (const std::string& port)
{
    const auto id = sim::ttyUsbId (ttyName (port));
    return id && id->vid == kEspVid && id->pid == kEspPid;
}

/** The serial ports the tool tries without --port: USB serial ports from sysfs, in name order. */
std::vector<std::string> serialPorts (const std::string& deviceMode)
{
    // The scenario claims a module without a bus, so a fixed port name stands in and sysfs is not
    // read.
    if (deviceMode == "present")
        return {"/dev/ttyACM0"};
    std::vector<std::string> ports;
    for (const auto& name : sim::listDir ("/sys/class/tty"))
        if (sim::ttyUsbId (name))
            ports.push_back ("/dev/" + name);
    // Plain text order, which puts "ttyACM10" before "ttyACM2". It decides which module is used
    // when several are attached.
    std::sort (ports.begin(), ports.end());
    return ports;
}

/** "Connecting..." and five dots for each attempt that gets no answer. */
void connectingDots (int attempts, int stepMs)
{
    // With the defaults of 7 attempts and 60 ms, this prints 35 dots over 420 ms, which a caller's
    // time-out has to allow for on each silent port.
    sim::out ("Connecting...");
    for (int a = 0; a < attempts; ++a)
    {
        sim::sleepMs (stepMs);
        sim::out (".....");
    }
    sim::out ("\n");
}

// Ends the run for good with code 2, the same code that usageError() gives; only the text tells
// the two apart.
[[noreturn]] void fatal (const std::string& message)
{
    error ("\nA fatal error occurred: " + message + "\n");
    std::exit (2);
}

// Like fatal(), but names the chip asked for and adds the troubleshooting line, as a failed
// connection does.
[[noreturn]] void noAnswer (const Options& o, const std::string& reason)
{
    error ("\nA fatal error occurred: Failed to connect to " + chipLabel (o) + ": " + reason + "\n" + kTroubleshooting);
    std::exit (2);
}

/** 4.x reports a lost chip in the middle of a write with the traceback of the read that found nothing. */
[[noreturn]] void chipStopped (bool writing)
{
    // The traceback goes to standard output ahead of the error text, and only for 4.x during a
    // write; 5.x and the reading commands show the plain error alone.
    if (writing && ! g_five)
        sim::out ("Traceback (most recent call last):\n"
                  "  File \"/usr/lib/python3/dist-packages/esptool/__init__.py\", line 1382, in _main\n"
                  "    main()\n"
                  "  File \"/usr/lib/python3/dist-packages/esptool/loader.py\", line 1024, in read\n"
                  "    return next(self._slip_reader)\n"
                  "StopIteration\n");
    fatal ("The chip stopped responding.");
}

[[noreturn]] void openFailure (const std::string& port, int errnoValue, const std::string& reason,
                               const std::string& hint)
{
    // The error number appears twice because the text nests the system's error inside the serial
    // library's; both come from errnoValue so that they agree.
    const auto detail = sim::format ("([Errno %d] could not open port %s: [Errno %d] %s: '%s')", errnoValue,
                                     port.c_str(), errnoValue, reason.c_str(), port.c_str());
    error ("\nA fatal error occurred: Could not open " + port + ", the port is busy or doesn't exist.\n" + detail +
           "\n" + (hint.empty() ? "" : "\nHint: " + hint + "\n"));
    std::exit (2);
}

// Prints what a successful connection shows. main() calls it only after the connection failures
// are dealt with, so "stops" and "killed" get this text before they fail.
void chipBanner (const Options& o, const Generation& g, const std::string& port, int stepMs)
{
    sim::out ("Connecting...\n");
    if (g.five())
    {
        // The connection header, its values aligned at column 21.
        sim::out ("Connected to ESP32-S3 on " + port +
                  ":\n"
                  "Chip type:          ESP32-S3 (QFN56) (revision v0.2)\n"
                  "Features:           WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
                  "Crystal frequency:  40MHz\n"
                  "USB mode:           USB-Serial/JTAG\n"
                  "MAC:                " +
                  kMac + "\n\n");
        sim::sleepMs (stepMs);
        sim::out ("Stub flasher running.\n\n");
        return;
    }
    // Only an unspecified chip is detected; with --chip the line is left out.
    if (o.chip == "auto")
        sim::out ("Detecting chip type... ESP32-S3\n");
    sim::out ("Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
              "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
              "Crystal is 40MHz\n");
    // 4.9 and later name the USB mode.
    if (g.major > 4 || g.minor >= 9)
        sim::out ("USB mode: USB-Serial/JTAG\n");
    sim::out (std::string ("MAC: ") + kMac + "\n");
    sim::sleepMs (stepMs);
    sim::out ("Uploading stub...\nRunning stub...\nStub running...\n");
}

/** What is said about the flash settings of the image at 0x0: a boot loader image (first byte 0xE9) gets its
    header patched, and its digest updated when it carries one; any other file is left as it is. */
std::string flashSettingsLine (const Image& image)
{
    // A file that cannot be opened leaves got at 0 and ends in the warning below, just like one
    // with the wrong first byte.
    std::FILE* file = std::fopen (image.path.c_str(), "rb");
    unsigned char header[24] = {};
    const auto got = file != nullptr ? std::fread (header, 1, sizeof (header), file) : 0;
    if (file != nullptr)
        std::fclose (file);
    // The byte count guards both reads: byte 0 needs at least one byte from the file, and byte 23
    // counts only when the whole 24-byte header was read.
    if (got >= 1 && header[0] == 0xE9)
        return std::string ("Flash params set to 0x022f\n") +
               (got == sizeof (header) && header[23] == 1 ? "SHA digest in image updated\n" : "");
    return "Warning: Image file at 0x0 doesn't look like an image file, so not changing any flash settings.\n";
}

/** One progress line: 4.x's "Writing at ... (N %)", 5.x's bar with one decimal; on a terminal 5.x redraws the bar
    in place. */
void progressLine (unsigned long address, long long done, long long all)
{
    // In 4.x, done and all are block numbers; in 5.x they are compressed bytes. Both forms divide
    // by all, so it must be above zero, which writeFlash() ensures.
    if (! g_five)
    {
        sim::out (sim::format ("Writing at 0x%08lx... (%lld %%)\n", address, 100 * done / all));
        return;
    }
    constexpr int kWidth = 30;
    const double percent = 100.0 * static_cast<double> (done) / static_cast<double> (all);
    // Rounds down: 16384 of 60000 bytes fill 30 * 16384 / 60000 = 8 cells, followed by the
    // arrowhead and 21 spaces. At the end all 30 are filled and there is no room for an arrowhead.
    const int filled = static_cast<int> (kWidth * done / all);
    std::string bar (static_cast<std::size_t> (filled), '=');
    if (filled < kWidth)
        bar += '>' + std::string (static_cast<std::size_t> (kWidth - filled - 1), ' ');
    const auto text =
        sim::format ("Writing at 0x%08lx [%s] %5.1f%% %lld/%lld bytes... ", address, bar.c_str(), percent, done, all);
    // On a terminal the line is cleared and written again without a line break, so the cursor
    // stays on the bar; writeFlash() relies on that when it removes it.
    sim::out (g_smart ? "\r\033[K" + text : text + "\n");
}

// Plays the whole write and ends the process in every case. o.images must not be empty.
[[noreturn]] void writeFlash (const Options& o, const std::string& port, const std::string& outcome,
                              const sim::Scenario& scenario, int stepMs)
{
    sim::out (g_five ? "Changing baud rate to 460800...\nChanged.\nConfiguring flash size...\n"
                     : "Changing baud rate to 460800\nChanged.\nConfiguring flash size...\n");
    // The ranges of all images are announced before the first one is written.
    for (const auto& image : o.images)
    {
        // Rounds the size up to whole 4096-byte sectors and gives the last address: 5000 bytes at
        // 0x10000 need 2 sectors, so the range ends at 0x11fff.
        const auto end = image.offset + ((static_cast<unsigned long> (image.size) + 4095) / 4096) * 4096 - 1;
        sim::out (sim::format ("Flash will be erased from 0x%08lx to 0x%08lx...\n", image.offset, end));
    }

    // The half-way failures wait for the last image, so with several images the earlier ones are
    // reported as written before the run breaks off.
    const std::size_t stopAt = o.images.size() - 1;
    for (std::size_t n = 0; n < o.images.size(); ++n)
    {
        const auto& image = o.images[n];
        if (image.offset == 0)
        {
            const auto line = flashSettingsLine (image);
            sim::out (g_smart && line.rfind ("Warning", 0) == 0 ? "\033[33m" + line + "\033[0m" : line);
        }
        // No compression takes place; 60 percent of the size is assumed, and at least 1 so that
        // there is a block to show. A file of 100000 bytes gives 60000 compressed bytes and (60000
        // + 16383) / 16384 = 4 blocks.
        const long long compressed = std::max (1LL, image.size * 6 / 10);
        const long long blocks = (compressed + 16383) / 16384;
        sim::out (sim::format ("Compressed %lld bytes to %lld...\n", image.size, compressed));
        // Each block's figure is printed before the block is sent.
        for (long long seq = 0; seq < blocks; ++seq)
        {
            // With 4 blocks this becomes true at seq 2, after the lines for blocks 0 and 1 have
            // been printed.
            const bool halfWay = n == stopAt && seq * 2 >= blocks;
            if (outcome == "stops" && halfWay)
                chipStopped (true);
            // SIGKILL cannot be caught, so the process ends here without an error message, an exit
            // code of its own or an event.
            if (outcome == "killed" && halfWay)
                std::raise (SIGKILL);
            if (outcome == "port-gone" && halfWay)
            {
                // The event has to be appended first, because chipStopped() does not return.
                scenario.appendEvent (std::string (tool_events::kEspGone) + " " + port);
                chipStopped (true);
            }
            // Spreads the blocks over the uncompressed size: for 100000 bytes in 4 blocks at
            // 0x10000, block 1 starts 25000 bytes in, at 0x161a8.
            const auto address = image.offset + static_cast<unsigned long> (image.size * seq / blocks);
            // The 5.x count is held at the compressed size, since the last block is rarely full: 4
            // * 16384 = 65536 is shown as 60000.
            const long long done = g_five ? std::min (compressed, (seq + 1) * 16384) : seq + 1;
            progressLine (address, done, g_five ? compressed : blocks);
            // Counted from 1, so 4 blocks note 25, 50, 75 and 100. Each image starts again from
            // its own first block.
            sim::notePercent (static_cast<int> (100 * (seq + 1) / blocks));
            sim::sleepMs (stepMs);
        }
        // The time is worked out from the pauses, not measured: 4 blocks of 60 ms give 0.24
        // seconds. A step of 0 counts as 1 ms.
        const double seconds = static_cast<double> (blocks * std::max (stepMs, 1)) / 1000.0;
        // In kbit/s: 100000 bytes in 0.24 seconds give about 3333. Times below 0.1 seconds are
        // raised to that, which keeps the rate of very short writes within bounds.
        const double rate = static_cast<double> (image.size) * 8.0 / 1000.0 / std::max (seconds, 0.1);
        // For a terminal, the control sequence clears the bar's line, then goes up and erases the
        // "Compressed" line too, so the summary takes that line's place.
        if (g_five)
        {
            // A terminal's bar is taken away with the stage it belongs to.
            if (g_smart)
                sim::out ("\r\033[K\033[1A\033[2K");
            sim::out (sim::format ("Wrote %lld bytes (%lld compressed) at 0x%08lx in %.1f seconds (%.1f kbit/s).\n"
                                   "Hash of data verified.\n",
                                   image.size, compressed, image.offset, seconds, rate));
        }
        else
            sim::out (sim::format ("Wrote %lld bytes (%lld compressed) at 0x%08lx in %.1f seconds (effective %.1f "
                                   "kbit/s)...\nHash of data verified.\n",
                                   image.size, compressed, image.offset, seconds, rate));
    }
    sim::out (g_five ? "\nHard resetting via RTS pin...\n" : "\nLeaving...\nHard resetting via RTS pin...\n");
    // The image at 0x10000 is taken as the application. Its path goes into the event, from which a
    // virtual product can learn what was written; a write without such an image reports "-".
    const auto application =
        std::find_if (o.images.begin(), o.images.end(), [] (const Image& i) { return i.offset == 0x10000; });
    scenario.appendEvent (std::string (tool_events::kEspWritten) + " " + port + " " +
                          (application != o.images.end() ? application->path : std::string ("-")));
    // Success is reported only here, after the event, so a caller that sees code 0 can count on
    // the event having been appended.
    std::exit (0);
}

} // namespace

int main (int argc, char** argv)
{
    const auto scenario = sim::Scenario::load();
    const auto g = generation (scenario);
    // Both flags must be set before parse(), which accepts different spellings and words its
    // errors differently for each generation.
    g_five = g.five();
    g_smart = g_five && smartTerminal (scenario);

    const Options o = parse (argc, argv);
    // Answered before the timeline, the port search and the outcome, so asking for the version
    // needs no module and does not use up one of the scenario's outcomes.
    if (o.command == "version")
    {
        if (g.version == "none")
            usageError ("esptool", "argument operation: invalid choice: 'version'");
        for (const auto& warning : o.deprecations)
            sim::out (warning);
        // The number appears twice, in the banner and alone on the next line, as in "esptool.py
        // v4.12.0" followed by "4.12.0".
        sim::out (g.banner() + g.version + "\n");
        return 0;
    }

    sim::startTimeline (scenario, "esptool");
    const auto deviceMode = scenario.get ("esp-device", "sysfs");
    const int stepMs = scenario.getInt ("step-ms", 60);

    for (const auto& warning : o.deprecations)
        sim::out (g_smart ? "\033[33m" + warning + "\033[0m" : warning);
    sim::out (g.banner());

    // Set on every path that gets past the block below; the others end in a call that does not
    // return. The later uses of *modulePort rest on this.
    std::optional<std::string> modulePort;
    if (o.port)
    {
        sim::out ("Serial port " + *o.port + "\n");
        // With "present" the port need not exist, so this check is skipped; otherwise a missing
        // path fails at once with error 2 (ENOENT), without any connection attempts.
        if (deviceMode != "present" && ! sim::exists (*o.port))
            openFailure (*o.port, 2, "No such file or directory", "Check if the port is correct and ESP connected");
        // With "absent" even a real module's port falls through to the silent case, so a test can
        // hide hardware that is on the bus.
        if (deviceMode == "present" || (deviceMode == "sysfs" && isModule (*o.port)))
            modulePort = o.port;
        else
        {
            connectingDots (o.connectAttempts, stepMs);
            noAnswer (o, "No serial data received.");
        }
    }
    else
    {
        const auto ports = serialPorts (deviceMode);
        sim::out (sim::format ("Found %zu serial ports\n", ports.size()));
        // Takes the first port that counts as the module. Each other port before it costs a full
        // round of connection attempts and an error message, but the search goes on.
        for (const auto& port : ports)
        {
            sim::out ("Serial port " + port + "\n");
            if (deviceMode == "present" || (deviceMode == "sysfs" && isModule (port)))
            {
                modulePort = port;
                break;
            }
            connectingDots (o.connectAttempts, stepMs);
            error (port + " failed to connect: Failed to connect to " + chipLabel (o) + ": No serial data received.\n" +
                   kTroubleshooting);
        }
        if (! modulePort)
            fatal (sim::format ("Could not connect to an Espressif device on any of the %zu available serial ports.",
                                ports.size()));
    }

    // Asked for only once a module was found, so runs that fail for want of a port leave the list
    // of outcomes untouched.
    const auto effective = scenario.outcome ("esptool", "esptool", "stops");
    // 16 and, below, 13 are Linux's EBUSY and EACCES. Both outcomes end before any "Connecting..."
    // text, as the port could not be opened.
    if (effective == "busy")
        openFailure (*modulePort, 16, "Device or resource busy", "");
    if (effective == "permission")
        openFailure (*modulePort, 13, "Permission denied", "Try to add user into dialout or uucp group.");
    if (effective == "no-chip")
    {
        connectingDots (o.connectAttempts, stepMs);
        noAnswer (o, "No serial data received.");
    }
    // The chip answers here, but in the wrong mode, so there is a single connection line with no
    // dots from repeated attempts.
    if (effective == "wrong-boot")
    {
        sim::out ("Connecting...\n");
        noAnswer (o, "Wrong boot mode detected (0x13)! The chip needs to be in download mode.");
    }
    if (effective == "hang")
    {
        sim::out ("Connecting...");
        sim::hang();
    }
    // Refuses a misspelt outcome before the chip is shown as connected. Past this point only
    // "success", "stops", "killed" and "port-gone" remain.
    if (effective != "success" && effective != "stops" && effective != "killed" && effective != "port-gone")
    {
        sim::err ("esptool stand-in: unknown outcome in scenario: " + effective + "\n");
        return 70;
    }

    chipBanner (o, g, *modulePort, stepMs);
    // writeFlash() does not return and handles the remaining outcomes itself; the lines below
    // serve the reading commands only.
    if (o.command == "write-flash")
        writeFlash (o, *modulePort, effective, scenario, stepMs);
    // No write was under way, so false leaves out the traceback that 4.x shows in the middle of
    // one.
    if (effective == "stops")
        chipStopped (false);
    if (effective == "killed")
        std::raise (SIGKILL);
    if (effective == "port-gone")
    {
        scenario.appendEvent (std::string (tool_events::kEspGone) + " " + *modulePort);
        chipStopped (false);
    }
    // Only read-mac, chip-id and flash-id get this far, so the last branch is flash-id; a new
    // command needs its own branch before it.
    if (o.command == "read-mac")
        sim::out (g_five ? std::string ("MAC:                ") + kMac + "\n\n" : std::string ("MAC: ") + kMac + "\n");
    else if (o.command == "chip-id")
        sim::out ("Chip ID: 0x00000000\n");
    else
        sim::out ("Manufacturer: 20\nDevice: 4016\nDetected flash size: 4MB\n");
    sim::out ("Hard resetting via RTS pin...\n");
    return 0;
}
