/*
 * Runs module updates with esptool reporting different versions and checks that the command lines,
 * the progress figures and the pages fit each one. A test writes the version, and where needed the
 * outcome of each run, into the scenario before it plugs the device in, then presses through the
 * pages and reads the evidence back from the log and the recorded command lines. Supported
 * versions must finish the update, unsupported ones must stop before any write, and a write that
 * breaks off must be repeated without the progress falling back.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "flow/FlowFixture.h"
#include "state/Texts.h"
#include "wrapper/EspWrapper.h"

namespace flow_test
{

namespace
{

/** An environment variable of this process (and so of the programs it starts) for the test's duration. */
class ScopedTerm
{
public:
    // A null value removes TERM instead of setting it. NO_COLOR is removed too, so that it cannot
    // be the reason why the log has no colour codes.
    explicit ScopedTerm (const char* value)
    {
        // Copied into a string at once, because the pointer from getenv may no longer hold the old
        // value after setenv.
        if (const char* old = std::getenv ("TERM"))
            previous = old;
        if (value != nullptr)
            ::setenv ("TERM", value, 1);
        else
            ::unsetenv ("TERM");
        ::unsetenv ("NO_COLOR");
    }
    ~ScopedTerm()
    {
        if (previous)
            ::setenv ("TERM", previous->c_str(), 1);
        else
            ::unsetenv ("TERM");
    }
    ScopedTerm (const ScopedTerm&) = delete;
    ScopedTerm& operator= (const ScopedTerm&) = delete;

private:
    // Empty when TERM was not set at all, which the destructor restores by unsetting it; a TERM
    // set to an empty text is kept apart from that.
    std::optional<std::string> previous;
};

struct Generation
{
    const char* name;
    const char* version;
    const char* term; // null: none, as under a service manager
};

void PrintTo (const Generation& generation, std::ostream* out)
{
    *out << generation.name;
}

class EsptoolGenerations : public FlowTest, public ::testing::WithParamInterface<Generation>
{
protected:
    /** The figures the update page showed while the module was written (its do-not-disconnect text has no final
        full stop; the MCU's has one). */
    std::vector<int> moduleProgress() const
    {
        const std::string marker = "setProgressPercent pct=";
        std::vector<int> figures;
        for (const auto& line : lines (orn::log::Info))
            if (line.rfind (marker, 0) == 0 && line.find ("update process  ") != std::string::npos)
                figures.push_back (std::atoi (line.c_str() + marker.size()));
        return figures;
    }

    // Reads the log and the command lines of the whole test, so it belongs after the update and
    // fits only a run with one probe and one write. A failed ASSERT leaves this helper, not the
    // calling test.
    void expectAWholeModuleWrite (const std::string& version)
    {
        const auto progress = moduleProgress();
        ASSERT_FALSE (progress.empty());
        EXPECT_EQ (progress.front(), 0);
        EXPECT_EQ (progress.back(), 100);
        // Equal neighbours pass: the figure may stand still but must not drop.
        EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));

        // Decides the expected spelling: "5.0.2" needs hyphens, as in write-flash, while
        // everything else, such as "4.12.0", is held to the underscores of 4.x.
        const bool five = version.starts_with ("5.");
        const auto commands = moduleCommandLines();
        // The probe comes first, then the write. The version query is not in this list, which is
        // why UnknownEsptool can expect it to be empty.
        ASSERT_EQ (commands.size(), 2u);
        EXPECT_NE (commands[0].find (five ? " read-mac" : " read_mac"), std::string::npos) << commands[0];
        EXPECT_NE (commands[1].find (five ? " --before default-reset --after hard-reset --chip esp32s3 write-flash "
                                            "--flash-mode dio --flash-freq 80m --flash-size 4MB 0x0 "
                                          : " --before default_reset --after hard_reset --chip esp32s3 write_flash "
                                            "--flash_mode dio --flash_freq 80m --flash_size 4MB 0x0 "),
                   std::string::npos)
            << commands[1];
        EXPECT_TRUE (logged (orn::log::Info, "esptool " + version + ": using its " + (five ? "5.x" : "4.x") +
                                                 " command lines and output"));
        // Plain lines in the log: no colour, cursor or erase codes, whatever terminal the updater came from.
        for (const auto& line : log.sink().snapshot())
            EXPECT_EQ (line.find ('\033'), std::string::npos) << line;
        EXPECT_FALSE (loggedSomewhere ("Deprecated"));
    }
};

TEST_P (EsptoolGenerations, KorvanReachesFirmwareUpdated)
{
    const auto& generation = GetParam();
    // Set before the update starts, because the programs it launches inherit the environment of
    // this process.
    const ScopedTerm term (generation.term);
    scenario.write (std::string ("step-ms=5\nesptool-version=") + generation.version + "\n");
    auto& device = plug (Model::korvan50);
    ASSERT_TRUE (pressThroughKorvanUpdate());
    EXPECT_TRUE (device.waitForMode (Mode::normal, 10s));
    EXPECT_TRUE (imageWrittenInto (device));
    expectAWholeModuleWrite (generation.version);
    // The probe and the write; asking for the version does not count as a run.
    EXPECT_EQ (scenario.runs ("esptool"), 2);
}

TEST_P (EsptoolGenerations, LumetReachesFirmwareUpdated)
{
    const auto& generation = GetParam();
    const ScopedTerm term (generation.term);
    scenario.write (std::string ("step-ms=5\nesptool-version=") + generation.version + "\n");
    auto& device = plug (Model::lumetBryn);
    // In each pair, true stands for an info page, known by its button, and false for a start page,
    // known by its title. The last pair is the page where the presses must lead.
    ASSERT_TRUE (pressThrough ({{false, ""}, {true, "Update Wireless Module"}, {false, "Update Firmware"}},
                               {false, "Enter Firmware Update Mode"}));
    // On this page the user puts the device into update mode by hand. The test waits until it is
    // there before pressing on, or the driver check could start with no DFU device on the bus.
    device.enterDfuByButtons();
    ASSERT_TRUE (device.waitForMode (Mode::dfu, 10s));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_TRUE (imageWrittenInto (device));
    expectAWholeModuleWrite (generation.version);
}

// Both generations run once without TERM and once with a colour terminal, so plain log lines are
// shown not to depend on where the updater was started.
INSTANTIATE_TEST_SUITE_P (Generations, EsptoolGenerations,
                          ::testing::Values (Generation{"v4_12", "4.12.0", nullptr},
                                             Generation{"v4_12_DesktopTerm", "4.12.0", "xterm-256color"},
                                             Generation{"v5_0", "5.0.2", nullptr},
                                             Generation{"v5_3_DesktopTerm", "5.3.1", "xterm-256color"}),
                          [] (const auto& param) { return std::string (param.param.name); });

class UnknownEsptool : public FlowTest, public ::testing::WithParamInterface<const char*>
{
};

// The refusal must come from the version alone: the device is an ordinary Korvan 50 that would
// otherwise reach the module's info page.
TEST_P (UnknownEsptool, EndsOnItsOwnPageBeforeAnythingIsWritten)
{
    const std::string version = GetParam();
    scenario.write ("step-ms=1\nesptool-version=" + version + "\n");
    auto& device = plug (Model::korvan50);
    ASSERT_TRUE (pressThrough ({{false, ""}}, {false, "Firmware Update Failed"}));

    const auto program = bundle::getContentsFolder().getChildFile ("MacOS/esptool").getFullPathName().toStdString();
    // With "none" there is no version to tell the user, so the expected hint is built without one.
    const auto told = version == "none" ? std::nullopt : std::optional<std::string> (version);
    EXPECT_EQ (page().text.toStdString(),
               failureBody (text::english::getUnusableEsptoolHint (program, told), "E009: Cannot use esptool"));
    EXPECT_EQ (page().toast, "Cannot use esptool!");
    EXPECT_EQ (page().buttonText, "Retry");
    // Asked for its version, and for nothing else: no probe, no write, the device untouched.
    EXPECT_TRUE (moduleCommandLines().empty());
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (dfuDownloads(), 0u);

    // With a supported esptool installed, Retry starts the module half again.
    scenario.write ("step-ms=1\nesptool-version=5.3.1\n");
    // The new scenario is read on this second attempt, which shows that the earlier refusal is not
    // remembered.
    press();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
}

// 4.6.2 shows that a 4.x number alone is not enough, and 6.0.0 that a newer major version is
// refused as well.
INSTANTIATE_TEST_SUITE_P (Versions, UnknownEsptool, ::testing::Values ("3.3.3", "4.6.2", "6.0.0", "none"),
                          [] (const auto& param)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, so "4.6.2" becomes "4_6_2".
                              std::string name = param.param;
                              std::replace (name.begin(), name.end(), '.', '_');
                              return name;
                          });

class EsptoolRetry : public FlowTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (EsptoolRetry, ASecondRunIsAnnouncedAndTheFigureOnlyRises)
{
    // The probe answers; the first write stops half-way through the last image; the second writes everything.
    scenario.write (std::string ("step-ms=20\nesptool=success,stops,success\nesptool-version=") + GetParam() + "\n");
    plug (Model::korvan50);
    ASSERT_TRUE (pressThrough ({{false, ""}}, {true, "Update Wireless Module"}));
    press();
    // The note marks the second run, so the figure read next is the one carried over from the
    // write that stopped.
    ASSERT_TRUE (waitUntil ([&] { return page().kind == Page::Kind::Update && page().note == flow::kRetryNote; }));
    // Above 0 shows that the figure was not reset for the second run, below 100 that the first one
    // did not finish.
    const int heldAt = page().progress;
    EXPECT_GT (heldAt, 0);
    EXPECT_LT (heldAt, 100);
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    EXPECT_EQ (scenario.runs ("esptool"), 3); // the probe, then two writes

    const std::string marker = "setProgressPercent pct=";
    std::vector<int> progress;
    // No filter on the page text is needed here: the test ends before the MCU is written, so these
    // figures all belong to the module.
    for (const auto& line : lines (orn::log::Info))
        if (line.rfind (marker, 0) == 0)
            progress.push_back (std::atoi (line.c_str() + marker.size()));
    ASSERT_FALSE (progress.empty());
    // Covers both writes in one list, so a second run starting again from 0, as in 0, 40, 0, would
    // fail.
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_EQ (progress.back(), 100);
    EXPECT_TRUE (logged (orn::log::Info, std::string ("setProgressNote note='") + flow::kRetryNote + "'"));
}

INSTANTIATE_TEST_SUITE_P (Generations, EsptoolRetry, ::testing::Values ("4.12.0", "5.3.1"),
                          [] (const auto& param)
                          {
                              std::string name = param.param;
                              std::replace (name.begin(), name.end(), '.', '_');
                              return name;
                          });

} // namespace

} // namespace flow_test
