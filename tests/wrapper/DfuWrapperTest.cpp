/*
 * Tests the way an MCU image reaches a device through dfu-util: the command line, the search for
 * the device in the tool's listing, the write with its retry, progress and error messages, and the
 * version texts beside the images. Tests that use a scenario first set the active product row,
 * which decides the USB ids and file names, then install the scenario the scripted dfu-util
 * follows, and only then call the wrapper. They judge by the returned value, the number of runs
 * the scenario counted and the commands in the captured log. One test runs the installed dfu-util
 * instead.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/ScopedSeams.h"
#include "support/ToolHints.h"
#include "wrapper/Bundle.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/ToolTestSupport.h"

namespace
{

using namespace std::chrono_literals;
using testing_support::ScopedLogCapture;
using testing_support::ScopedSeams;
using tool_test::ScopedProduct;
using tool_test::ScopedScenario;
using tool_test::TempFolder;
using tool_test::Worker;

// The path is built once, on the first call. It is both the tool that some tests pass in and the
// name by which commandLinesOf picks this tool's runs out of the log.
const juce::File& dfuUtil()
{
    static const juce::File tool = tool_test::testContents().getChildFile ("MacOS/dfu-util");
    return tool;
}

juce::File sampleFolder (const char* slug)
{
    return juce::File (KORVAN_SAMPLE_FIRMWARE_DIR).getChildFile (slug);
}

TEST (DfuWrapper, WriteCommandLines)
{
    const juce::File tool ("/app/Contents/MacOS/dfu-util");
    struct Case
    {
        const ProductConfig* row;
        juce::StringArray expected;
    };
    // The comma in front of the id leaves the run-time half of dfu-util's -d option open and fixes
    // only the id in DFU mode. In the -s value 0x90000000 is the start address, leave ends DFU
    // mode after the write, and mass-erase is obeyed only together with force. The third row shows
    // that the image's file name differs between rows as well.
    const Case cases[] = {
        {&product::getDefaultConfig(),
         {"/app/Contents/MacOS/dfu-util", "-d", ",2bd9:0504", "-s", "0x90000000:leave:mass-erase:force", "-D",
          "/app/Contents/Resources/Images/korvan/mcu-fw.bin"}},
        {&product::getKorvan100Config(),
         {"/app/Contents/MacOS/dfu-util", "-d", ",2bd9:0502", "-s", "0x90000000:leave:mass-erase:force", "-D",
          "/app/Contents/Resources/Images/korvan-100/mcu-fw.bin"}},
        {&product::getLumetBrynConfig(),
         {"/app/Contents/MacOS/dfu-util", "-d", ",2bd9:0232", "-s", "0x90000000:leave:mass-erase:force", "-D",
          "/app/Contents/Resources/Images/lumet-bryn/lumet-bryn-fw.bin"}},
    };
    for (const auto& c : cases)
    {
        // makeWriteArgs gets no row as an argument, so the row must be the active one before the
        // call.
        const ScopedProduct active (c.row);
        EXPECT_EQ (dfu::detail::makeWriteArgs (
                       tool, juce::File ("/app/Contents/Resources/Images").getChildFile (juce::String (c.row->slug))),
                   c.expected)
            << c.row->slug;
    }
}

TEST (DfuWrapper, WriteCommandLineNamesTheDevicesPath)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    // The path adds -p between the id and the address and changes nothing else. It picks one
    // device where two with the same id are plugged in.
    EXPECT_EQ (dfu::detail::makeWriteArgs (juce::File ("/app/Contents/MacOS/dfu-util"),
                                           juce::File ("/app/Contents/Resources/Images/korvan-50"), "1-3.1"),
               (juce::StringArray{"/app/Contents/MacOS/dfu-util", "-d", ",2bd9:0504", "-p", "1-3.1", "-s",
                                  "0x90000000:leave:mass-erase:force", "-D",
                                  "/app/Contents/Resources/Images/korvan-50/mcu-fw.bin"}));
}

TEST (DfuWrapper, PresenceComesFromTheListingsDeviceLinesOnly)
{
    // As dfu-util 0.11 prints them; the banner and the two lines of a device with two alternate settings.
    const std::string banner = "dfu-util 0.11\n\nCopyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                               "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
                               "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                               "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n";
    const std::string device = "Found DFU: [2bd9:0504] ver=0200, devnum=12, cfg=1, intf=0, path=\"1-3.1\", alt=0, "
                               "name=\"@External Flash  /0x90000000/128*064Kg\", serial=\"205E37A85841\"\n";
    const std::string accessError = "dfu-util: Cannot open DFU device 2bd9:0504 found on devnum 7 "
                                    "(LIBUSB_ERROR_ACCESS)\n";
    struct Case
    {
        const char* what;
        std::string listing;
        std::optional<std::string> path;
        bool present;
    };
    // A path is compared whole: 1-3 lies above 1-3.1 and 1-3.1.1 below it, and neither may stand
    // for it. The error line carries a listed id but reports a device the tool could not open, so
    // it does not count. A line without the closing bracket does not count either, although the id
    // looks complete.
    const Case cases[] = {
        {"the device's line", banner + device, std::nullopt, true},
        {"the device's line at its path", banner + device, "1-3.1", true},
        {"a device at another path", banner + device, "1-3", false},
        {"a device below the path", banner + device, "1-3.1.1", false},
        {"an error line naming the id of a device the tool skips", banner + accessError, std::nullopt, false},
        {"the error line then the device", banner + accessError + device, std::nullopt, true},
        {"a device in run-time mode",
         banner + "Found Runtime: [2bd9:0504] ver=0200, devnum=12, cfg=1, intf=0, path=\"1-3.1\", alt=0, "
                  "name=\"UNKNOWN\", serial=\"205E37A85841\"\n",
         std::nullopt, false},
        {"upper-case hexadecimal",
         banner + "Found DFU: [2BD9:0504] ver=0200, devnum=12, cfg=1, intf=0, path=\"1-3.1\", alt=0\n", std::nullopt,
         false},
        {"another vendor's device",
         banner + "Found DFU: [0483:df11] ver=2200, devnum=9, cfg=1, intf=0, path=\"1-3.1\", alt=0\n", std::nullopt,
         false},
        {"the id in another field", banner + "Found DFU: [0483:df11] ver=2200, serial=\"2bd9:0504\"\n", std::nullopt,
         false},
        {"a line cut short", banner + "Found DFU: [2bd9:0504", std::nullopt, false},
        {"nothing", "", std::nullopt, false},
    };
    const std::vector<std::string> ids{"2bd9:0502", "2bd9:0504"};
    for (const auto& c : cases)
        EXPECT_EQ (dfu::detail::listingShows (juce::String (c.listing), ids, c.path), c.present) << c.what;

    // The result has one entry per device line, in the order of the listing, so the device with
    // two settings comes twice. The first line ends in CR LF and the second in LF, and neither
    // ending may disturb the fields; the error line gives no entry.
    const auto twoSettings =
        "Found DFU: [2bd9:0502] ver=0200, devnum=4, cfg=1, intf=0, path=\"1-2.1.1\", alt=1, name=\"@Option\"\r\n"
        "Found DFU: [2bd9:0502] ver=0200, devnum=4, cfg=1, intf=0, path=\"1-2.1.1\", alt=0, name=\"@Flash\"\n" +
        accessError + device;
    EXPECT_EQ (dfu::detail::parseListing (juce::String (twoSettings)),
               (std::vector<dfu::detail::ListedDevice>{
                   {"2bd9:0502", "1-2.1.1"}, {"2bd9:0502", "1-2.1.1"}, {"2bd9:0504", "1-3.1"}}));
}

// Each model's folder gets version files of its own, so a text read from the wrong folder, or from the MCU's file
// in place of the module's, shows.
TEST (VersionFiles, ComeFromTheActiveModelsFolder)
{
    const TempFolder images;
    const ScopedSeams seams;
    seams->imagesFolder = images.path();
    for (const auto* slug : {"korvan", "korvan-50", "korvan-100", "lumet-vanta", "lumet-bryn", "lumet-corvo"})
    {
        const auto folder = images.path().getChildFile (slug);
        ASSERT_TRUE (folder.getChildFile ("ESP32bin").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("version.txt").replaceWithText (juce::String ("mcu ") + slug));
        ASSERT_TRUE (folder.getChildFile ("ESP32bin/version.txt").replaceWithText (juce::String ("esp ") + slug));
    }
    // Two files are replaced to show how lines are joined: the break before the second line
    // becomes a comma and a blank, and a final line break does so as well, with nothing after it.
    ASSERT_TRUE (images.path().getChildFile ("lumet-corvo/version.txt").replaceWithText ("4.2.0\r\nbuild 7"));
    ASSERT_TRUE (images.path().getChildFile ("korvan-100/ESP32bin/version.txt").replaceWithText ("3.3.1\n"));

    struct Case
    {
        const ProductConfig* row;
        std::optional<std::string> mcu;
        std::optional<std::string> esp;
    };
    const Case cases[] = {
        {nullptr, "mcu korvan", "esp korvan"}, // the default row before a model is identified
        {&product::getLumetCorvoConfig(), "4.2.0, build 7", "esp lumet-corvo"},
        {&product::getKorvan100Config(), "mcu korvan-100", "3.3.1, "},
        {&product::getLumetBrynConfig(), "mcu lumet-bryn", "esp lumet-bryn"},
    };
    for (const auto& c : cases)
    {
        const ScopedProduct active (c.row);
        EXPECT_EQ (dfu::getVersionInfo(), c.mcu) << (c.row != nullptr ? c.row->slug : "default row");
        EXPECT_EQ (esp::getVersionInfo(), c.esp) << (c.row != nullptr ? c.row->slug : "default row");
    }
}

TEST (DfuWrapper, ListingFindsTheDeviceOnceItAppears)
{
    const ScopedLogCapture log;
    const ScopedProduct korvan (&product::getKorvan50Config());
    // Two listings come back without the device and the third shows it, hence the three command
    // lines expected below.
    const ScopedScenario scenario ("dfu-devices=2bd9:0504\ndfu-appear-after=2\n");
    EXPECT_TRUE (dfu::isDevicePresent (""));
    EXPECT_EQ (tool_test::commandLinesOf (log, dfuUtil()).size(), 3u);
}

TEST (DfuWrapper, ListingOfOtherDevicesOnlyKeepsWaiting)
{
    const ScopedLogCapture log;
    const ScopedProduct korvan (&product::getKorvan50Config());
    // Another vendor's DFU device, and the other Korvan model's id which this row does not list.
    const ScopedScenario scenario ("dfu-devices=0483:df11,2bd9:0506\n");
    // The number of listings is given here, 3, which keeps the test short; they must be used up
    // before the answer is no.
    EXPECT_FALSE (dfu::detail::isDevicePresent (dfuUtil(), 3, ""));
    EXPECT_EQ (tool_test::commandLinesOf (log, dfuUtil()).size(), 3u);
}

TEST (DfuWrapper, UpperCaseListingIsNotRecognised)
{
    const TempFolder temp;
    const auto tool = temp.file ("dfu-util");
    tool.replaceWithText ("#!/bin/sh\n"
                          "echo 'Found DFU: [2BD9:0504] ver=0200, devnum=12, cfg=1, intf=0, path=\"1-2.1\", alt=0, "
                          "name=\"@Internal Flash  /0x08000000/04*016Kg\", serial=\"205E37A85841\"'\n",
                          false, false, "\n");
    ASSERT_TRUE (tool.setExecutePermission (true));
    const ScopedProduct korvan (&product::getKorvan50Config());
    EXPECT_FALSE (dfu::detail::isDevicePresent (tool, 2, ""));

    // The id in brackets is enough when no path was asked for, even on a line without a path
    // field. JUCE writes the text to a new file and moves it over the old one, so the execute
    // permission has to be set again.
    tool.replaceWithText ("#!/bin/sh\necho 'Found DFU: [2bd9:0504] ver=0200'\n", false, false, "\n");
    ASSERT_TRUE (tool.setExecutePermission (true));
    EXPECT_TRUE (dfu::detail::isDevicePresent (tool, 2, ""));
}

TEST (DfuWrapper, WaitForTheDeviceEndsWhenTheWorkerIsAskedToExit)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("dfu-devices=none\n");
    // Starts as true, so that the false expected at the end can only come from the wait itself. It
    // is declared before the worker, which writes to it from its own thread, and so outlives it.
    std::atomic<bool> found{true};
    Worker worker ([&] { found = dfu::isDevicePresent (""); });
    worker.startThread();
    // The wait has listed twice, so it is between two listings or in one (the outer limit only against a hang).
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (scenario.runs ("dfu-util-list") < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (10ms);
    ASSERT_GE (scenario.runs ("dfu-util-list"), 2);
    // The wait is not given the thread: it runs on the worker and has to notice the worker's exit
    // flag by itself. The scenario never brings a device, so success cannot end the wait first.
    worker.signalThreadShouldExit();
    EXPECT_TRUE (worker.waitForThreadToExit (60000)) << "the wait for the DFU device went on";
    EXPECT_TRUE (worker.finished) << "the wait was stopped by force, not ended";
    EXPECT_FALSE (found);
}

TEST (DfuWrapper, BusyFirstRunThenSuccess)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    // Outcomes are used up one per run: the first finds the device busy, the second writes. The
    // wrapper tries again by itself and reports only the second result.
    const ScopedScenario scenario ("dfu-devices=2bd9:0504\ndfu-util=busy,success\nstep-ms=0\n");
    EXPECT_EQ (dfu::updateFirmware ("", [] (int) {}), std::nullopt);
    EXPECT_EQ (scenario.runs ("dfu-util"), 2);
}

TEST (DfuWrapper, SuccessMarkerDecidesOverTheExitCode)
{
    // The device resets at once after leaving DFU mode: exit code 74 after "File downloaded successfully".
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("dfu-devices=2bd9:0504\ndfu-util=reset-error\nstep-ms=0\n");
    EXPECT_EQ (dfu::updateFirmware ("", {}), std::nullopt);
    // A write that has reported success must not be repeated, whatever the exit code.
    EXPECT_EQ (scenario.runs ("dfu-util"), 1);
}

TEST (DfuWrapper, FailedWritesAreClassified)
{
    struct Case
    {
        const char* scenario;
        juce::String expected;
    };
    // In the first two cases no device with this row's id is on the bus; in the others there is
    // one, and the message follows from the text of the failed run.
    const Case cases[] = {
        {"dfu-devices=none\n", testing_support::kNotDetectedHint},
        {"dfu-devices=2bd9:0502\n", testing_support::kNotDetectedHint}, // only the other model's DFU id is on the bus
        {"dfu-devices=2bd9:0504\ndfu-util=download-error\n", testing_support::kIncompleteHint},
        {"dfu-devices=2bd9:0504\ndfu-util=disconnect\n", testing_support::kNotDetectedHint},
        {"dfu-devices=2bd9:0504\ndfu-util=access\n", testing_support::kBusyHint},
    };
    const ScopedProduct korvan (&product::getKorvan50Config());
    for (const auto& c : cases)
    {
        const ScopedScenario scenario (std::string (c.scenario) + "step-ms=0\n");
        // The progress function is empty here and must be accepted as such.
        EXPECT_EQ (dfu::updateFirmware ("", {}), flash_tool::WriteFailure{c.expected.toStdString()}) << c.scenario;
    }
}

TEST (DfuWrapper, ProgressRisesToCompletionWhileTheToolRuns)
{
    const ScopedProduct korvan (&product::getKorvan50Config());
    const ScopedScenario scenario ("dfu-devices=2bd9:0504\nstep-ms=40\n");
    std::vector<int> progress;
    EXPECT_EQ (dfu::updateFirmware ("", [&] (int p) { progress.push_back (p); }), std::nullopt);

    // 0 at the start, then about a second of Download bars: several polls, each bringing a higher figure.
    ASSERT_GE (progress.size(), 3u);
    EXPECT_EQ (progress.front(), 0);
    // adjacent_find with greater_equal stops at the first figure that is not below the next, so
    // reaching the end means a strict rise: 0, 40, 40 would fail as well as 0, 40, 30.
    EXPECT_EQ (std::adjacent_find (progress.begin(), progress.end(), std::greater_equal<>()), progress.end());
    EXPECT_EQ (progress.back(), 100);
}

TEST (DfuWrapper, RealDfuUtilWithoutDeviceGivesTheNotDetectedMessage)
{
    const juce::String systemTool (KORVAN_SYSTEM_DFU_UTIL);
    // The path is set when the tests are built; an empty one skips the test, so a machine without
    // dfu-util does not fail it.
    if (systemTool.isEmpty())
        GTEST_SKIP() << "dfu-util is not installed";

    const ScopedLogCapture log;
    const ScopedProduct korvan (&product::getKorvan50Config());
    // The inner function takes the tool and the folder directly, so the installed program is given
    // readable images and the missing device is what stops the write. The test relies on no device
    // with this row's DFU id being plugged in.
    EXPECT_EQ (dfu::detail::updateFirmware (juce::File (systemTool), sampleFolder ("korvan-50"), "", {}),
               flash_tool::WriteFailure{testing_support::kNotDetectedHint});

    bool sawMessage = false;
    // The tool's own output goes to the log at info level among other lines, such as its banner,
    // so the message may stand anywhere.
    for (const auto& line : log.messages (orn::log::Info))
        sawMessage = sawMessage || line.find ("No DFU capable USB device available") != std::string::npos;
    EXPECT_TRUE (sawMessage);
}

} // namespace
