/*
 * Checks the pieces of the command line that work without a device: reading options, writing JSON
 * lines, showing progress and turning a run's end into an exit status. Most tests walk a table of
 * inputs and expected results, so a new case is usually one more row. The progress tests instead
 * feed one object a sequence of calls, whose order matters because the output depends on the
 * percent shown before. Expected texts are compared whole, so a change of wording or spacing fails
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/JsonLine.h"
#include "cli/Options.h"
#include "cli/ProgressLine.h"

namespace
{

using cli::Options;
using Mode = cli::Options::Mode;

// One command line and what it must parse to. The defaults let a row name only what differs from a
// plain run; a null device means that no place is expected.
struct OptionCase
{
    std::vector<std::string> args;
    Mode mode;
    bool json = false;
    bool yes = false;
    const char* device = nullptr;
};

TEST (CliOptions, WhatTheOptionsAskFor)
{
    // Order does not matter between --cli and --json, and --help wins over --cli. Naming the same
    // place twice is accepted, and an argument of the -psn_ form still opens the window.
    const std::vector<OptionCase> cases{
        {{}, Mode::Window},
        {{"--cli"}, Mode::Run},
        {{"--cli", "--json", "--yes"}, Mode::Run, true, true},
        {{"--json", "--cli"}, Mode::Run, true},
        {{"--cli", "--device", "1-2"}, Mode::Run, false, false, "1-2"},
        {{"--device=3-1.4.2", "--cli"}, Mode::Run, false, false, "3-1.4.2"},
        {{"--cli", "--device", "1-2", "--device=1-2"}, Mode::Run, false, false, "1-2"},
        {{"--list"}, Mode::List},
        {{"--list", "--json"}, Mode::List, true},
        {{"--help"}, Mode::Help},
        {{"--cli", "-h"}, Mode::Help},
        {{"--version"}, Mode::Version},
        {{"-psn_0_12345"}, Mode::Window},
    };
    for (const auto& c : cases)
    {
        const auto parsed = cli::parseOptions (c.args);
        const auto* options = std::get_if<Options> (&parsed);
        // The streamed part is evaluated only when the assertion fails, so std::get finds the
        // usage error there and does not throw on a good parse.
        ASSERT_NE (options, nullptr) << testing::PrintToString (c.args) << ": "
                                     << std::get<cli::UsageError> (parsed).message;
        EXPECT_EQ (options->mode, c.mode) << testing::PrintToString (c.args);
        EXPECT_EQ (options->json, c.json) << testing::PrintToString (c.args);
        EXPECT_EQ (options->yes, c.yes) << testing::PrintToString (c.args);
        // Both sides turn "no device" into an empty string, because a std::string must not be
        // built from a null pointer.
        EXPECT_EQ (options->device.value_or (""), c.device ? c.device : "") << testing::PrintToString (c.args);
    }
}

TEST (CliOptions, UsageErrorsNameTheFault)
{
    // --device takes the next word as its value even if that looks like an option, hence the
    // message about "--device --json". Two different places are refused, unlike the repeated equal
    // one above.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--cli", "--frobnicate"}, "unknown option: --frobnicate"},
        {{"cli"}, "unknown option: cli"},
        {{"--cli", "-j"}, "unknown option: -j"},
        {{"--cli", "--device"}, "--device needs a place on the bus, such as 1-2"},
        {{"--cli", "--device", "--json"}, "--device --json: not a place on the bus (BUS-PORT, such as 1-2 or 3-1.4)"},
        {{"--cli", "--device", "/dev/ttyACM0"},
         "--device /dev/ttyACM0: not a place on the bus (BUS-PORT, such as 1-2 or 3-1.4)"},
        {{"--cli", "--device", "1-2", "--device", "1-3"}, "--device is given twice"},
        {{"--cli", "--list"}, "--cli and --list cannot be given together"},
        {{"--json"}, "--json needs --cli (or --list)"},
        {{"--yes"}, "--yes needs --cli (or --list)"},
        {{"--device", "1-2"}, "--device needs --cli (or --list)"},
        {{"--list", "--yes"}, "--yes is for --cli"},
        {{"--list", "--device", "1-2"}, "--device is for --cli"},
    };
    for (const auto& [args, message] : cases)
    {
        const auto parsed = cli::parseOptions (args);
        ASSERT_TRUE (std::holds_alternative<cli::UsageError> (parsed)) << testing::PrintToString (args);
        EXPECT_EQ (std::get<cli::UsageError> (parsed).message, message);
    }
}

TEST (CliOptions, PlacesOnTheBus)
{
    for (const char* place : {"1-2", "3-1.4", "12-1.4.2.3", "001-2"})
        EXPECT_TRUE (cli::isBusPort (place)) << place;
    // The bus number may have three digits, leading zeros included (001-2), but not four (1234-1).
    // Every dot must stand between two port numbers, and nothing may follow the last one.
    for (const char* place :
         {"", "1", "1-", "-2", "1-2.", "1-.2", "1--2", "1-2..3", "a-2", "1-2a", "usb1", "1-2 ", "1-2/1-3", "1234-1"})
        EXPECT_FALSE (cli::isBusPort (place)) << '"' << place << '"';
}

TEST (CliJson, StringsAreEscapedIntoOneLine)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", R"("plain")"},
        {"say \"Next\"", R"("say \"Next\"")"},
        {R"(C:\path)", R"("C:\\path")"},
        {"two\nlines\r\tand\bform\ffeed", R"("two\nlines\r\tand\bform\ffeed")"},
        {std::string ("nul\0esc\x1b\x7f", 9), "\"nul\\u0000esc\\u001b\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c\""},
        // Ill-formed UTF-8: a lone continuation byte, a cut sequence, an overlong '/', a surrogate, above U+10FFFF.
        {"a\x80z", R"("a\ufffdz")"},
        {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ (cli::json::quote (text), quoted);
}

TEST (CliJson, OneObjectPerLineWithMembersInOrder)
{
    EXPECT_EQ (cli::json::Line().str(), "{}");
    EXPECT_EQ (cli::json::Line()
                   .add ("event", "result")
                   .add ("status", 6)
                   .add ("code", "E006")
                   .add ("hint", "line one\nline \"two\"")
                   .add ("version", nullptr)
                   .str(),
               R"({"event":"result","status":6,"code":"E006","hint":"line one\nline \"two\"","version":null})");
}

TEST (CliProgress, PipeGetsALineOnlyWhenTheWholePercentChanges)
{
    cli::ProgressLine progress (false);
    std::string written;
    // Values are clamped before they are compared: 130 becomes 100, already written, and adds
    // nothing, while -5 becomes 0 and gives a new line after 100.
    for (const int percent : {0, 0, 1, 1, 1, 42, 42, 100, 100, 130, -5})
        written += progress.update (percent);
    EXPECT_EQ (written, "  0%\n  1%\n 42%\n100%\n  0%\n");
    EXPECT_EQ (progress.finish(), "");         // every line is ended already
    // The last percent was also 0, so this line appears only because finish() forgot it.
    EXPECT_EQ (progress.update (0), "  0%\n"); // a new write starts afresh
}

TEST (CliProgress, TerminalRedrawsOneLineWithFigureAndBar)
{
    // The bar is ten cells wide, so 42 percent fills four. The carriage return goes back to the
    // line's start, and the padded figure keeps the length constant, so each redraw covers the
    // last.
    cli::ProgressLine progress (true, 10);
    EXPECT_EQ (progress.update (0), "\r  0% [----------]");
    EXPECT_EQ (progress.update (0), "");
    EXPECT_EQ (progress.update (42), "\r 42% [####------]");
    EXPECT_EQ (progress.update (100), "\r100% [##########]");
    EXPECT_EQ (progress.finish(), "\n");
    // No line is open any more, so a second finish() must not add an empty one.
    EXPECT_EQ (progress.finish(), "");
    EXPECT_EQ (progress.update (100), "\r100% [##########]"); // the next write's line is drawn again
}

TEST (CliExitStatus, TheRunsEndsAndTheirStatus)
{
    using K = RunEnd::Kind;
    // A failed run's status follows its error code, but is not the enumerator's bare value:
    // EsptoolUnusable gives 9, while the value 9 gives 70. Codes outside the known range share 70,
    // so they cannot be taken for success or for statuses such as 20, several devices.
    const std::vector<std::pair<RunEnd, int>> cases{
        {{K::Updated, {}, ""}, 0},
        {{K::Failed, ErrorCode::WirelessModuleNotDetected, "hint"}, 1},
        {{K::Failed, ErrorCode::FirmwareUpdateFailed, ""}, 6},
        {{K::Failed, ErrorCode::FirmwareNewerThanUpdater, ""}, 7},
        {{K::Failed, ErrorCode::InstallationDamaged, ""}, 8},
        {{K::Failed, ErrorCode::EsptoolUnusable, ""}, 9},
        // "E000" on the page: never 0, never another code's status.
        {{K::Failed, static_cast<ErrorCode> (-1), ""}, 70},
        {{K::Failed, static_cast<ErrorCode> (9), ""}, 70},
        {{K::Failed, static_cast<ErrorCode> (19), ""}, 70},
        {{K::SeveralDevices, {}, ""}, 20},
        {{K::UnsupportedDevice, {}, ""}, 21},
        {{K::ChargerNeeded, {}, ""}, 22},
    };
    for (const auto& [end, status] : cases)
        EXPECT_EQ (cli::exitStatus (end), status) << static_cast<int> (end.kind) << " " << static_cast<int> (end.code);
}

} // namespace
