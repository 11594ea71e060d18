#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli
{

/** What the program was asked to do, from its options. */
struct Options
{
    enum class Mode
    {
        Window,  // no options: the window
        Run,     // --cli: one update without a window
        List,    // --list: the supported devices attached, then exit
        Help,    // --help: the usage, then exit 0
        Version, // --version
    };

    Mode mode = Mode::Window;
    /** --json: one JSON object per line on stdout instead of the lines for a person. */
    bool json = false;
    /** --yes: the button sequence is not confirmed with Enter; the run waits for the device in update mode. */
    bool yes = false;
    /** --device BUS-PORT: the device to update, by its place on the bus ("1-2", "3-1.4"). */
    std::optional<std::string> device;
};

/** Options that cannot be run, with what is wrong in one line. */
struct UsageError
{
    std::string message;
};

/** args: the arguments after the program's name. An argument macOS adds to a program started from the Finder
    ("-psn_...") is passed over. */
std::variant<Options, UsageError> parseOptions (const std::vector<std::string>& args);

/** The usage text, one option a line, ending in a line feed. */
std::string usage (std::string_view program);

/** Whether text is a place on the bus as the device listing names it: the bus number, '-', then the port numbers
    from the root hub down, separated by '.' ("1-2", "3-1.4.2"). */
bool isBusPort (std::string_view text);

} // namespace cli
