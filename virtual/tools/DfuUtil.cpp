// Stand-in for dfu-util 0.11: takes its command lines, checks them as it does, and prints what it prints
// for the DFU devices the bus shows and the outcome the scenario asks for.
//
// Options understood: -l, -d, -s, -D, -a, -p (a device's USB path, as listed), -R, -v, -w.
// Scenario keys: dfu-devices = sysfs (default) | none | a comma-separated list of ids such as 2bd9:0504;
//                dfu-appear-after = listings that show nothing before the devices appear (default 0);
//                dfu-util = comma-separated outcomes per download: success | busy | access | download-error |
//                           disconnect | reset-error | hang (fail-once is busy,success);
//                step-ms = pause between progress updates (default 60);
//                record-times = 1: note the run's times (sim::startTimeline).
// After a leave request it appends a "leave" event for a virtual product (ToolEvents.h).

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Sim.h"

namespace
{

// Plays a dfu-util run without touching a device: main() prints the banner, parses the command
// line into Options, loads the scenario and then either lists devices or hands them to download().
// Both paths take their devices from devicesAt(), which reads sysfs or builds them from ids in the
// scenario, then applies -p. Bad arguments and failed downloads end the process inside usage() and
// fail(), so code after such a check relies on it having held. A download is only printed progress
// with pauses; its one effect on a virtual product is the "leave" event.
struct DfuDevice
{
    unsigned vid = 0;
    unsigned pid = 0;
    // The defaults from here on describe a device that the scenario names by id alone.
    // sysfsDevices() replaces path and serial each time, but devnum and version only when their
    // sysfs files can be read.
    std::string devnum = "12";
    std::string path = "1-2.1";
    std::string serial = "205E37A85841";
    std::string version = "0200";
};

// A vendor and product pair to match. parseIdPair() clears any whenever it returns a filter.
struct DeviceFilter
{
    bool any = true;
    unsigned vid = 0;
    unsigned pid = 0;
};

// The parsed command line. After parse() returns, exactly one of list and download is set, so
// main() needs no third branch.
struct Options
{
    bool list = false;
    std::optional<std::string> download;
    // The pair after the comma of -d, and the one download() matches devices against; without it
    // the first device on the bus is taken.
    std::optional<DeviceFilter> dfuFilter;
    std::optional<DeviceFilter> runtimeFilter;
    bool leave = false;
    unsigned long address = 0;
    std::optional<std::string> path; // -p: only the device at this USB path
};

void banner()
{
    sim::out ("dfu-util 0.11\n\n"
              "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
              "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
              "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
              "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n");
}

// Ends the run with a message on standard error. Being noreturn, it lets callers use a value
// directly after the check that would have failed, as download() does with *size and device.
[[noreturn]] void fail (int code, const std::string& message)
{
    sim::err ("dfu-util: " + message + "\n");
    std::exit (code);
}

// Exit code 64 is EX_USAGE of sysexits.h, which keeps a wrong command line apart from the 66, 70
// and 74 that download() ends with.
[[noreturn]] void usage (const std::string& message)
{
    sim::err ("dfu-util: " + message + "\n");
    sim::err ("Usage: dfu-util [options] ...\n"
              "  -h --help\t\t\tPrint this help message\n"
              "  -V --version\t\t\tPrint the version number\n"
              "  -l --list\t\t\tList currently attached DFU capable devices\n"
              "  -d --device <vendor>:<product>[,<vendor_dfu>:<product_dfu>]\n"
              "  -s --dfuse-address address<:...>\tST DfuSe mode string\n"
              "  -D --download <file>\t\tWrite firmware from <file> into device\n");
    std::exit (64);
}

// Splits at the first colon and reads both halves as hexadecimal, so "2bd9:0504" gives vid 0x2bd9
// and pid 0x0504. Empty text, a missing colon or a half that does not parse gives nothing; the
// caller decides whether that is an error.
std::optional<DeviceFilter> parseIdPair (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const auto colon = text.find (':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto vid = sim::parseHex (text.substr (0, colon));
    const auto pid = sim::parseHex (text.substr (colon + 1));
    if (! vid || ! pid)
        return std::nullopt;
    return DeviceFilter{false, *vid, *pid};
}

// Reads "runtime,dfu", where either side sets its own filter. "2bd9:0502,2bd9:0504" sets both and
// ",2bd9:0504" only dfuFilter, while "2bd9:0502," is refused because the part after a comma must
// be a full pair.
void parseDevice (const std::string& text, Options& o)
{
    // Without a comma this is npos, and substr (0, npos) then takes the whole text as the runtime
    // pair.
    const auto comma = text.find (',');
    const auto runtime = text.substr (0, comma);
    if (! runtime.empty())
    {
        o.runtimeFilter = parseIdPair (runtime);
        if (! o.runtimeFilter)
            usage ("Invalid device ID: '" + text + "'");
    }
    if (comma != std::string::npos)
    {
        o.dfuFilter = parseIdPair (text.substr (comma + 1));
        if (! o.dfuFilter)
            usage ("Invalid device ID: '" + text + "'");
    }
    // Reached with neither filter set only when the argument is empty, since every other bad form
    // has already ended in usage().
    if (! o.runtimeFilter && ! o.dfuFilter)
        usage ("Invalid device ID: '" + text + "'");
}

// Splits "address:modifier:modifier" at the colons. "0x08000000:leave" becomes the parts
// "0x08000000" and "leave", giving address 0x08000000 and leave = true.
void parseDfuseAddress (const std::string& text, Options& o)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const auto colon = text.find (':', start);
        // For the last part colon is npos, so the count is far larger than what remains; substr
        // cuts it off at the end of the text.
        parts.push_back (text.substr (start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: 0x for hexadecimal, a leading 0 for octal, decimal
    // otherwise.
    o.address = std::strtoul (parts[0].c_str(), &end, 0);
    // The empty test is needed on its own: for empty text strtoul leaves end on the terminating
    // zero, which would otherwise pass as a complete number 0.
    if (parts[0].empty() || end == nullptr || *end != '\0')
        usage ("Invalid dfuse address: " + parts[0]);
    // Modifiers that are accepted. Only "leave" changes what the run does; the others are checked
    // for spelling and dropped.
    const std::set<std::string> modifiers{"force", "leave", "mass-erase", "unprotect", "will-reset"};
    for (std::size_t i = 1; i < parts.size(); ++i)
    {
        if (parts[i] == "leave")
            o.leave = true;
        else if (modifiers.count (parts[i]) == 0)
            usage ("Invalid dfuse modifier: " + parts[i]);
    }
}

// Walks the arguments once, then checks that exactly one action was asked for. Errors end the
// process at the first bad argument, so Options is returned only for an accepted command line.
Options parse (int argc, char** argv)
{
    Options o;
    const std::vector<std::string> args (argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop does not
        // read it again as an option. The value may itself start with a dash. The reference a
        // stays on the option's own element after i has moved.
        const auto value = [&]
        {
            if (i + 1 >= args.size())
                usage ("option requires an argument -- '" + a.substr (a.find_first_not_of ('-')) + "'");
            return args[++i];
        };
        // The order of the last branches matters: known names come first, then anything starting
        // with "--", then "-", because a long option also starts with a single dash and would get
        // the short option's message.
        if (a == "-l" || a == "--list")
            o.list = true;
        else if (a == "-d" || a == "--device")
            parseDevice (value(), o);
        else if (a == "-s" || a == "--dfuse-address")
            parseDfuseAddress (value(), o);
        else if (a == "-D" || a == "--download")
            o.download = value();
        else if (a == "-a" || a == "--alt")
            value();
        else if (a == "-p" || a == "--path")
            o.path = value();
        else if (a == "-R" || a == "--reset" || a == "-v" || a == "--verbose" || a == "-w" || a == "--wait")
            continue;
        else if (a.rfind ("--", 0) == 0)
            usage ("unrecognized option '" + a + "'");
        else if (a.rfind ("-", 0) == 0)
            usage ("invalid option -- '" + a.substr (1, 1) + "'");
        else
            usage ("Unexpected argument: " + a);
    }
    if (! o.list && ! o.download)
        usage ("You need to specify one of -D or -U");
    if (o.list && o.download)
        usage ("Only one of -l, -D or -U can be given");
    return o;
}

// Fallback for sysfsDevices() when a device shows no interfaces to judge it by. An id missing here
// hides such a device from listings and downloads.
bool isKnownDfuModeId (unsigned vid, unsigned pid)
{
    static const std::set<unsigned> pids{0x0502, 0x0504, 0x0222, 0x0232, 0x0252};
    return vid == 0x2bd9 && pids.count (pid) != 0;
}

/** DFU-mode devices on the bus: an interface of class fe, subclass 01; a device without interfaces in sysfs
    counts when its id is one of the maker's DFU-mode ids. */
std::vector<DfuDevice> sysfsDevices()
{
    const std::string root = "/sys/bus/usb/devices/";
    // One snapshot of the names serves both loops below, so a device and its interfaces are looked
    // up in the same listing.
    const auto names = sim::listDir (root);
    std::vector<DfuDevice> devices;
    for (const auto& name : names)
    {
        // Names with a colon, such as "1-2.1:1.0", are interfaces; they are examined under their
        // device in the inner loop.
        if (name.find (':') != std::string::npos)
            continue;
        const auto vidText = sim::readTrimmed (root + name + "/idVendor");
        const auto pidText = sim::readTrimmed (root + name + "/idProduct");
        // Entries without both ids cannot be matched or printed, so they are passed over without
        // an error.
        if (! vidText || ! pidText)
            continue;
        const auto vid = sim::parseHex (*vidText);
        const auto pid = sim::parseHex (*pidText);
        if (! vid || ! pid)
            continue;

        bool hasInterfaces = false;
        bool dfuInterface = false;
        for (const auto& other : names)
        {
            // The colon belongs to the prefix: "1-2:" matches "1-2:1.0" but not "1-2.1:1.0", which
            // is an interface of a device further down the tree.
            if (other.rfind (name + ":", 0) != 0)
                continue;
            hasInterfaces = true;
            // Class and subclass must match on the same interface. Comparing optionals makes an
            // unreadable file count as no match.
            if (sim::readTrimmed (root + other + "/bInterfaceClass") == std::optional<std::string> ("fe") &&
                sim::readTrimmed (root + other + "/bInterfaceSubClass") == std::optional<std::string> ("01"))
                dfuInterface = true;
        }
        // The id list counts only when no interface was seen. A device that has interfaces, none
        // of them DFU, is left out even if its id is listed.
        if (! (dfuInterface || (! hasInterfaces && isKnownDfuModeId (*vid, *pid))))
            continue;

        DfuDevice d;
        d.vid = *vid;
        d.pid = *pid;
        d.path = name;
        if (const auto devnum = sim::readTrimmed (root + name + "/devnum"))
            d.devnum = *devnum;
        d.serial = sim::readTrimmed (root + name + "/serial").value_or ("UNKNOWN");
        if (const auto version = sim::readTrimmed (root + name + "/bcdDevice"))
            d.version = *version;
        devices.push_back (d);
    }
    return devices;
}

std::vector<DfuDevice> devicesOnBus (const sim::Scenario& scenario);

/** The devices on the bus that -p lets the program see. */
std::vector<DfuDevice> devicesAt (const sim::Scenario& scenario, const std::optional<std::string>& path)
{
    auto devices = devicesOnBus (scenario);
    // Applies to devices named in the scenario too. These all carry the default path "1-2.1", so
    // -p with another path leaves none of them.
    if (path)
        std::erase_if (devices, [&path] (const DfuDevice& d) { return d.path != *path; });
    return devices;
}

// Chooses the source of the devices: sysfs, nothing, or the scenario's list of ids. Entries of the
// list that parseIdPair() cannot read are skipped, and the order of the list is kept, which
// decides what download() picks.
std::vector<DfuDevice> devicesOnBus (const sim::Scenario& scenario)
{
    const auto mode = scenario.get ("dfu-devices", "sysfs");
    if (mode == "sysfs")
        return sysfsDevices();
    std::vector<DfuDevice> devices;
    if (mode == "none")
        return devices;
    std::size_t start = 0;
    for (;;)
    {
        const auto comma = mode.find (',', start);
        if (const auto id = parseIdPair (mode.substr (start, comma - start)))
        {
            DfuDevice d;
            d.vid = id->vid;
            d.pid = id->pid;
            devices.push_back (d);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return devices;
}

// Draws 25 cells: 44 percent gives 44 * 25 / 100 = 11 filled ones, and resize() pads the rest with
// spaces. The leading carriage return redraws over the previous bar, so the caller adds the line
// break when a stage is done.
std::string bar (const char* label, int percent, long long bytes)
{
    std::string filled (static_cast<std::size_t> (percent * 25 / 100), '=');
    filled.resize (25, ' ');
    return sim::format ("\r%s\t[%s] %3d%% %12lld bytes", label, filled.c_str(), percent, bytes);
}

// Checks the file first, then looks for a device, and only then asks for the outcome. A missing
// file is therefore reported as 66 even when no device is present.
int download (const Options& o, const sim::Scenario& scenario, const std::vector<DfuDevice>& bus)
{
    const auto size = sim::fileSize (*o.download);
    if (! size)
        fail (66, "Could not open file " + *o.download + " for reading: No such file or directory");
    sim::err ("dfu-util: Warning: Invalid DFU suffix signature\n");
    sim::err ("dfu-util: A valid DFU suffix will be required in a future dfu-util release\n");

    const DfuDevice* device = nullptr;
    // The first match in bus order wins; further matching devices are ignored.
    for (const auto& d : bus)
        if (! o.dfuFilter || o.dfuFilter->any || (d.vid == o.dfuFilter->vid && d.pid == o.dfuFilter->pid))
        {
            device = &d;
            break;
        }
    if (device == nullptr)
        fail (74, "No DFU capable USB device available");

    const int stepMs = scenario.getInt ("step-ms", 60);
    const auto outcome = scenario.outcome ("dfu-util", "dfu-util", "busy");
    const auto id = sim::format ("%04x:%04x", device->vid, device->pid);
    // Must come before the "Opening" text below, because here the device could not be opened at
    // all; "busy" fails later, when the interface is claimed.
    if (outcome == "access")
    {
        sim::err ("dfu-util: Cannot open DFU device " + id + " found on devnum " + device->devnum +
                  " (LIBUSB_ERROR_ACCESS)\n");
        fail (74, "No DFU capable USB device available");
    }

    sim::out ("Opening DFU capable USB device...\nDevice ID " + id +
              "\nDevice DFU version 011a\n"
              "Claiming USB DFU Interface...\n");
    if (outcome == "busy")
        fail (74, "Cannot claim interface - LIBUSB_ERROR_BUSY");
    if (outcome == "hang")
        sim::hang();
    sim::out ("Setting Alternate Interface #0 ...\nDetermining device status...\n"
              "DFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
              "DFU mode device DFU version 011a\nDevice returned transfer size 2048\n"
              "DfuSe interface name: \"Internal Flash  \"\n"
              "Performing mass erase, this can take a moment\n");
    sim::out (sim::format ("Downloading element to address = 0x%08lx, size = %lld\n", o.address, *size));

    // The erase stage has only two steps, 0 and 100, with one pause between. The percentages noted
    // for the run therefore rise to 100 here and start again at 0 for the download.
    sim::out (bar ("Erase   ", 0, 0));
    sim::notePercent (0);
    sim::sleepMs (stepMs);
    sim::out (bar ("Erase   ", 100, *size) + "\nErase    done.\n");
    sim::notePercent (100);

    // Rounds up to 2048-byte chunks, at least one. A file of 5000 bytes gives 3 chunks, and the
    // loop, which also runs for c = 0, passes 0, 2048, 4096 and 5000 bytes, or 0, 40, 81 and 100
    // percent.
    const long long chunks = std::max (1LL, (*size + 2047) / 2048);
    int shown = -1;
    for (long long c = 0; c <= chunks; ++c)
    {
        // The last chunk is usually partial, so the count is held at the file size. The divisor
        // below is at least 1 so that an empty file does not divide by zero.
        const long long bytes = std::min (*size, c * 2048);
        const int percent = static_cast<int> (bytes * 100 / std::max (1LL, *size));
        // Tested before the progress is printed, so the last bar shown is below 44 percent: 40 in
        // the 5000-byte example, where the next step is already 81.
        if (outcome == "download-error" && percent >= 44)
            fail (74, "Error during download");
        if (outcome == "disconnect" && percent >= 44)
            fail (74, "dfuse_download: libusb_control_transfer returned -4 (LIBUSB_ERROR_NO_DEVICE)");
        // Prints and pauses only when the whole percentage changes. However large the file, that
        // is at most 101 pauses of step-ms.
        if (percent != shown)
        {
            sim::out (bar ("Download", percent, bytes));
            sim::notePercent (percent);
            shown = percent;
            sim::sleepMs (stepMs);
        }
    }
    sim::out ("\nDownload done.\nFile downloaded successfully\n");
    if (o.leave)
    {
        sim::out ("Submitting leave request...\nTransitioning to dfuMANIFEST state\n");
        // Written before the "reset-error" test below, so with that outcome the virtual product
        // still gets its leave event although the tool ends with an error.
        scenario.appendEvent (std::string (tool_events::kLeave) + " " + id + " " + *o.download);
    }
    if (outcome == "reset-error")
        fail (74, "Error during download get_status");
    // An unknown outcome plays the whole download before it is reported, with 70 to set it apart
    // from the failures that are acted out.
    if (outcome != "success")
        fail (70, "stand-in: unknown outcome in scenario: " + outcome);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    // Comes before parsing so that the banner also precedes usage errors.
    banner();
    const Options o = parse (argc, argv);
    const auto scenario = sim::Scenario::load();
    sim::startTimeline (scenario, "dfu-util");

    if (o.list)
    {
        const int listing = scenario.countRun ("dfu-util-list");
        // A listing that comes too early succeeds with no device lines, so the caller sees an
        // empty bus and not a failure. Downloads do not look at dfu-appear-after.
        if (listing < scenario.getInt ("dfu-appear-after", 0))
            return 0;
        // Only -p narrows the listing; the ids given with -d are not applied here.
        for (const auto& d : devicesAt (scenario, o.path))
        {
            // The part shared by a device's two lines. Each device is listed once per alternate
            // setting, alt=1 before alt=0, so a reader of the output must expect the same path and
            // serial twice.
            const auto line = sim::format ("Found DFU: [%04x:%04x] ver=%s, devnum=%s, cfg=1, intf=0, path=\"%s\", ",
                                           d.vid, d.pid, d.version.c_str(), d.devnum.c_str(), d.path.c_str());
            sim::out (line + "alt=1, name=\"@Option Bytes  /0x1FFFF800/01*016 g\", serial=\"" + d.serial + "\"\n");
            sim::out (line + "alt=0, name=\"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg\", serial=\"" +
                      d.serial + "\"\n");
        }
        return 0;
    }
    return download (o, scenario, devicesAt (scenario, o.path));
}
