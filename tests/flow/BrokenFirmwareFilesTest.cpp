#include <sys/stat.h>

#include "flow/FlowFixture.h"
#include "support/TempFolder.h"

// The firmware folders of these tests are copies in which one file is missing, empty, replaced by a folder
// (which cannot be read as a file, also by the superuser the tests may run as) or altered, or whose manifest is
// missing. Such a run ends on the damaged-installation page before anything is written or sent to the device,
// whichever half it starts in, and never with the cabling hint.

namespace flow_test
{

namespace
{

enum class Broken
{
    missing,
    empty,
    folder,
    altered, // same size, one byte changed
};

struct BrokenFileCase
{
    const char* name;
    const char* file; // below Images
    Broken how;
    bool firmwareHalf;         // started at the MCU start page, the module already written
    bool inUpdateMode = false; // the device waits in update mode, as an unfinished update leaves it
};

void PrintTo (const BrokenFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenFirmwareFiles : public FlowTest, public ::testing::WithParamInterface<BrokenFileCase>
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        const auto shipped = bundle::getContentsFolder().getChildFile ("Resources/Images/korvan-50");
        ASSERT_TRUE (shipped.getChildFile ("version.txt").existsAsFile());
        ASSERT_TRUE (shipped.copyDirectoryTo (images.file ("korvan-50")));
        ASSERT_TRUE (shipped.getSiblingFile ("firmware.sha256").copyFileTo (images.file ("firmware.sha256")));
        const auto file = images.file (GetParam().file);
        ASSERT_TRUE (file.existsAsFile());
        if (GetParam().how == Broken::altered)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            ASSERT_GT (bytes.getSize(), 0u);
            bytes[bytes.getSize() / 2] = static_cast<char> (bytes[bytes.getSize() / 2] ^ 0x01);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            ASSERT_TRUE (file.deleteFile());
            if (GetParam().how == Broken::empty)
            {
                ASSERT_TRUE (file.create());
            }
            else if (GetParam().how == Broken::folder)
            {
                ASSERT_TRUE (file.createDirectory());
            }
        }
        seams->imagesFolder = images.path();
    }

    testing_support::TempFolder images;
};

} // namespace

TEST_P (BrokenFirmwareFiles, EndOnTheDamagedInstallationPageWithNothingWritten)
{
    const auto& c = GetParam();
    ProductOptions options;
    options.startMode = c.inUpdateMode ? Mode::dfu : Mode::normal;
    auto& device = plug (Model::korvan50, options);
    if (c.firmwareHalf)
    {
        ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    }
    else
    {
        start();
        ASSERT_TRUE (waitForStartPage (""));
    }
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_TRUE (showsDamagedInstallationPage());

    const auto errors = lines (orn::log::Error);
    const auto line = std::find_if (errors.begin(), errors.end(),
                                    [&] (const std::string& l) { return l.rfind ("Updater files damaged: ", 0) == 0; });
    ASSERT_NE (line, errors.end());
    EXPECT_NE (line->find (c.file), std::string::npos) << *line;

    // Nothing was written, and the device was not switched to update mode either.
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 0u);
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (device.mode(), c.inUpdateMode ? Mode::dfu : Mode::normal);
    EXPECT_EQ (device.mcuVersion(), "1.2.0");
}

INSTANTIATE_TEST_SUITE_P (
    Flow, BrokenFirmwareFiles,
    ::testing::Values (
        BrokenFileCase{"ModuleVersionEmpty", "korvan-50/ESP32bin/version.txt", Broken::empty, false},
        BrokenFileCase{"ModuleVersionUnreadable", "korvan-50/ESP32bin/version.txt", Broken::folder, false},
        BrokenFileCase{"ModuleImageMissing", "korvan-50/ESP32bin/esp32-fw.bin", Broken::missing, false},
        BrokenFileCase{"ModuleImageEmpty", "korvan-50/ESP32bin/bootloader.bin", Broken::empty, false},
        BrokenFileCase{"ModuleImageAltered", "korvan-50/ESP32bin/esp32-fw.bin", Broken::altered, false},
        // The MCU's files are checked before the module is written, so the device is never left half updated.
        BrokenFileCase{"McuImageAlteredModuleHalf", "korvan-50/mcu-fw.bin", Broken::altered, false},
        BrokenFileCase{"ManifestMissing", "firmware.sha256", Broken::missing, false},
        BrokenFileCase{"McuVersionEmpty", "korvan-50/version.txt", Broken::empty, true},
        BrokenFileCase{"McuVersionUnreadable", "korvan-50/version.txt", Broken::folder, true},
        BrokenFileCase{"McuImageMissing", "korvan-50/mcu-fw.bin", Broken::missing, true},
        BrokenFileCase{"McuImageEmpty", "korvan-50/mcu-fw.bin", Broken::empty, true},
        BrokenFileCase{"McuImageAltered", "korvan-50/mcu-fw.bin", Broken::altered, true},
        // Found in update mode: its firmware is about to be written again, from sound files only.
        BrokenFileCase{"McuImageAlteredInUpdateMode", "korvan-50/mcu-fw.bin", Broken::altered, false, true},
        BrokenFileCase{"McuVersionMissingInUpdateMode", "korvan-50/version.txt", Broken::missing, false, true}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct BrokenProgramCase
{
    const char* name;
    const char* program; // in the programs folder
    bool removed;        // else left in place without its execute bits
    bool inUpdateMode;   // the device waits in update mode: only the DFU tool would run
};

void PrintTo (const BrokenProgramCase& c, std::ostream* os)
{
    *os << c.name;
}

// The programs folder is a copy of the application's in which one flashing program is missing or cannot be run
// (as a package whose DFU tool was removed leaves it): the run ends on the damaged-installation page before the
// module is written or the device is switched to update mode.
class BrokenPrograms : public FlowTest, public ::testing::WithParamInterface<BrokenProgramCase>
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        for (const auto* name : {"dfu-util", "esptool"})
        {
            const auto shipped = bundle::getContentsFolder().getChildFile ("MacOS").getChildFile (name);
            const auto copy = programs.file (name);
            ASSERT_TRUE (shipped.copyFileTo (copy));
            ASSERT_EQ (::chmod (copy.getFullPathName().toRawUTF8(), 0755), 0);
        }
        const auto broken = programs.file (GetParam().program);
        if (GetParam().removed)
            ASSERT_TRUE (broken.deleteFile());
        else
            ASSERT_EQ (::chmod (broken.getFullPathName().toRawUTF8(), 0644), 0);
        seams->programsFolder = programs.path();
    }

    testing_support::TempFolder programs;
};

TEST_P (BrokenPrograms, EndOnTheDamagedInstallationPageWithNothingWritten)
{
    const auto& c = GetParam();
    ProductOptions options;
    options.startMode = c.inUpdateMode ? Mode::dfu : Mode::normal;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_TRUE (showsDamagedInstallationPage());
    const auto program = programs.file (c.program).getFullPathName().toStdString();
    EXPECT_TRUE (logged (orn::log::Error, "Updater files damaged: " + program +
                                              (c.removed ? " is missing" : " cannot be run by this user")));

    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.dfuReport().bytesWritten, 0u);
    EXPECT_EQ (device.mode(), c.inUpdateMode ? Mode::dfu : Mode::normal);
}

INSTANTIATE_TEST_SUITE_P (Flow, BrokenPrograms,
                          ::testing::Values (BrokenProgramCase{"DfuToolMissing", "dfu-util", true, false},
                                             BrokenProgramCase{"EspToolNotRunnable", "esptool", false, false},
                                             BrokenProgramCase{"DfuToolNotRunnableInUpdateMode", "dfu-util", false,
                                                               true}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
