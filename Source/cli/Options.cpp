/*
 * Turns the command line into Options or a one-line UsageError, and writes the usage text.
 * parseOptions first reads all arguments, then settles the mode and checks which options go
 * together, so their order does not matter. A place given with --device must pass isBusPort, the
 * same test by which the device list recognises a hub's identifier as a place.
 */
#include "cli/Options.h"

#include <algorithm>
#include <cctype>

namespace cli
{

namespace
{

bool isNumber (std::string_view text)
{
    // The test for empty text is needed because all_of is true for no characters. The cast is
    // needed because isdigit is undefined for negative values, which a plain char can hold.
    return ! text.empty() && text.size() <= 3 &&
           std::all_of (text.begin(), text.end(),
                        [] (char c) { return std::isdigit (static_cast<unsigned char> (c)); });
}

} // namespace

bool isBusPort (std::string_view text)
{
    const auto dash = text.find ('-');
    if (dash == std::string_view::npos || ! isNumber (text.substr (0, dash)))
        return false;
    auto ports = text.substr (dash + 1);
    for (;;)
    {
        // Without a further dot, substr takes all that is left. For "3-1.4", "1" is checked, "1."
        // is removed, then "4" is checked and ends the loop; "1-2." leaves an empty number and
        // fails.
        const auto dot = ports.find ('.');
        if (! isNumber (ports.substr (0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        ports.remove_prefix (dot + 1);
    }
}

std::variant<Options, UsageError> parseOptions (const std::vector<std::string>& args)
{
    Options options;
    bool run = false, list = false, help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--cli")
            run = true;
        else if (arg == "--list")
            list = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--yes")
            options.yes = true;
        else if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--version")
            version = true;
        else if (arg == "--device" || arg.starts_with ("--device="))
        {
            std::string place;
            if (arg == "--device")
            {
                if (i + 1 == args.size())
                    return UsageError{"--device needs a place on the bus, such as 1-2"};
                // The next argument is taken whatever it looks like and is skipped by the loop: in
                // "--device --yes", "--yes" becomes the place and is refused below.
                place = args[++i];
            }
            else
            {
                place = arg.substr (std::string_view ("--device=").size());
            }
            if (! isBusPort (place))
                return UsageError{"--device " + place + ": not a place on the bus (BUS-PORT, such as 1-2 or 3-1.4)"};
            // The same place given again is accepted; only a different one is an error.
            if (options.device && *options.device != place)
                return UsageError{"--device is given twice"};
            options.device = place;
        }
        else if (arg.starts_with ("-psn_"))
            continue;
        else
            return UsageError{"unknown option: " + arg};
    }

    // Help wins over version, and both win over the combination checks below. An unknown option or
    // a bad place has already returned an error from the loop, even next to --help.
    if (help)
    {
        options.mode = Options::Mode::Help;
        return options;
    }
    if (version)
    {
        options.mode = Options::Mode::Version;
        return options;
    }
    if (run && list)
        return UsageError{"--cli and --list cannot be given together"};
    if (! run && ! list)
    {
        // The first one given in this order is named, so "--yes --json" reports --json.
        for (const auto& [given, name] : {std::pair{options.json, "--json"}, std::pair{options.yes, "--yes"},
                                          std::pair{options.device.has_value(), "--device"}})
            if (given)
                return UsageError{std::string (name) + " needs --cli (or --list)"};
        return options;
    }
    if (list && options.yes)
        return UsageError{"--yes is for --cli"};
    if (list && options.device)
        return UsageError{"--device is for --cli"};
    // Exactly one of run and list is set here, as both and neither have returned above.
    options.mode = run ? Options::Mode::Run : Options::Mode::List;
    return options;
}

std::string usage (std::string_view program)
{
    std::string text;
    text += "Usage: ";
    text += program;
    // The exit statuses are written out here and have to be kept in step with the constants in
    // ExitStatus.h; 130 is kSignalBase plus SIGINT's 2.
    text += " [--cli [--json] [--yes] [--device BUS-PORT] | --list [--json] | --help | --version]\n"
            "  (no option)        the window\n"
            "  --cli              update the attached device without a window (no display needed)\n"
            "  --json             one JSON object per line on stdout: pages, progress and the result\n"
            "  --yes              do not wait for Enter where the device's buttons are to be held\n"
            "  --device BUS-PORT  the device to update where several are attached (see --list)\n"
            "  --list             the supported devices attached, then exit\n"
            "Exit status: 0 updated; 1 to 9 the failure page's code (E001 to E009); 20 more than one device or\n"
            "none at --device; 21 unsupported device; 22 charger needed; 64 usage; 130 interrupted.\n";
    return text;
}

} // namespace cli
