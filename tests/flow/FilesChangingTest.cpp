#include "flow/FlowFixture.h"
#include "support/TempFolder.h"

// The firmware folder of these tests is a copy, and one of its files, or the manifest's line of one, changes
// while the run waits: before the run, on the wireless module's page before its write, or on the firmware's page
// before the MCU write. Each write checks its files again, so the run ends on the damaged-installation page
// before the damaged file is written, and before the device is switched to update mode for it.

namespace flow_test
{

namespace
{

enum class Change
{
    altered,         // same size, one byte changed
    emptied,         // the file is there, with nothing in it
    leftOut,         // the manifest no longer lists the file
    listedTwice,     // the manifest lists the file a second time, with another sum
    malformedInList, // the manifest's line of the file has one space between sum and path
};

enum class When
{
    beforeTheRun,
    onTheModulePage,   // the info page "Update Wireless Module"
    onTheFirmwarePage, // the info page "Update Firmware", the device in update mode
};

struct ChangeCase
{
    const char* name;
    const char* file; // below Images
    Change change;
    When when;
    std::size_t moduleWrites; // before the run stops
};

void PrintTo (const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FilesChanging : public FlowTest, public ::testing::WithParamInterface<ChangeCase>
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        const auto shipped = bundle::getContentsFolder().getChildFile ("Resources/Images/korvan-50");
        ASSERT_TRUE (shipped.copyDirectoryTo (images.file ("korvan-50")));
        ASSERT_TRUE (shipped.getSiblingFile (bundle::kManifestName).copyFileTo (images.file (bundle::kManifestName)));
        seams->imagesFolder = images.path();
    }

    ::testing::AssertionResult make (Change change, const char* path)
    {
        const auto file = images.file (path);
        if (! file.existsAsFile())
            return ::testing::AssertionFailure() << path << " is not in the copy";
        if (change == Change::altered || change == Change::emptied)
        {
            juce::MemoryBlock bytes;
            if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
                return ::testing::AssertionFailure() << path << " cannot be read";
            if (change == Change::emptied)
                bytes.setSize (0);
            else
                bytes[bytes.getSize() / 2] = static_cast<char> (bytes[bytes.getSize() / 2] ^ 0x01);
            return file.replaceWithData (bytes.getData(), bytes.getSize())
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << path << " cannot be written";
        }

        const auto manifest = images.file (bundle::kManifestName);
        juce::StringArray lines;
        manifest.readLines (lines);
        lines.removeEmptyStrings();
        int at = -1;
        for (int i = 0; i < lines.size() && at < 0; ++i)
            if (lines[i].endsWith (juce::String ("  ") + path))
                at = i;
        if (at < 0)
            return ::testing::AssertionFailure() << path << " is not in the manifest";
        const auto sum = lines[at].substring (0, 64);
        if (change == Change::leftOut)
            lines.remove (at);
        else if (change == Change::listedTwice)
            lines.insert (at, juce::String::repeatedString ("0", 64) + "  " + path);
        else
            lines.set (at, sum + " " + path);
        return manifest.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n")
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "the manifest cannot be written";
    }

    testing_support::TempFolder images;
};

} // namespace

TEST_P (FilesChanging, TheWriteChecksItsFilesAgain)
{
    const auto& c = GetParam();
    auto& device = plug (Model::korvan50);
    if (c.when == When::beforeTheRun)
    {
        ASSERT_TRUE (make (c.change, c.file));
    }
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    if (c.when != When::beforeTheRun)
    {
        ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
        if (c.when == When::onTheFirmwarePage)
        {
            press();
            ASSERT_TRUE (waitForStartPage ("Update Firmware"));
            press();
            ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
        }
        ASSERT_TRUE (make (c.change, c.file));
        press();
        if (c.moduleWrites == 1 && c.when == When::onTheModulePage)
        {
            // The module's files are sound: it is written, and the firmware half checks the MCU's files before
            // the device is switched to update mode.
            ASSERT_TRUE (waitForStartPage ("Update Firmware"));
            press();
        }
    }
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_TRUE (showsDamagedInstallationPage());
    const auto errors = lines (orn::log::Error);
    const auto named =
        std::find_if (errors.begin(), errors.end(),
                      [&] (const std::string& l)
                      { return l.rfind ("Updater files damaged: ", 0) == 0 && l.find (c.file) != l.npos; });
    EXPECT_NE (named, errors.end()) << "no ERROR line names " << c.file;

    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), c.moduleWrites);
    EXPECT_EQ (dfuDownloads(), 0u);
    EXPECT_EQ (device.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (device.dfuCommands(), c.when == When::onTheFirmwarePage ? 1 : 0);
    EXPECT_EQ (device.mcuVersion(), "1.2.0");
}

INSTANTIATE_TEST_SUITE_P (
    Flow, FilesChanging,
    ::testing::Values (
        // The manifest, as the run starts: the MCU's files are checked before the module is written.
        ChangeCase{"McuImageLeftOutOfTheManifest", "korvan-50/mcu-fw.bin", Change::leftOut, When::beforeTheRun, 0},
        ChangeCase{"ModuleImageListedTwice", "korvan-50/ESP32bin/esp32-fw.bin", Change::listedTwice, When::beforeTheRun,
                   0},
        ChangeCase{"McuVersionMalformedInTheManifest", "korvan-50/version.txt", Change::malformedInList,
                   When::beforeTheRun, 0},
        // While the module's page waits.
        ChangeCase{"ModuleImageAlteredOnItsPage", "korvan-50/ESP32bin/esp32-fw.bin", Change::altered,
                   When::onTheModulePage, 0},
        ChangeCase{"ModuleVersionEmptiedOnItsPage", "korvan-50/ESP32bin/version.txt", Change::emptied,
                   When::onTheModulePage, 0},
        ChangeCase{"ModuleBootloaderLeftOutOnItsPage", "korvan-50/ESP32bin/bootloader.bin", Change::leftOut,
                   When::onTheModulePage, 0},
        ChangeCase{"McuImageAlteredOnTheModulePage", "korvan-50/mcu-fw.bin", Change::altered, When::onTheModulePage, 1},
        // While the firmware's page waits, the device in update mode.
        ChangeCase{"McuImageAlteredOnItsPage", "korvan-50/mcu-fw.bin", Change::altered, When::onTheFirmwarePage, 1},
        ChangeCase{"McuVersionListedTwiceOnItsPage", "korvan-50/version.txt", Change::listedTwice,
                   When::onTheFirmwarePage, 1}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
