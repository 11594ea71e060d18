#include "flow/FlowFixture.h"

// The firmware folders of these tests are copies in which one file is missing, empty, or replaced by a folder
// (which cannot be read as a file, also by the superuser the tests may run as). Whatever the user does, such a
// run ends on a failure page, never on "Firmware Updated".

namespace flow_test
{

namespace
{

enum class Broken
{
    missing,
    empty,
    folder,
};

struct BrokenFileCase
{
    const char* name;
    const char* file; // below Images/korvan-50
    Broken how;
    bool firmwareHalf;        // started at the MCU start page, the module already written
    bool failsBeforeInfoPage; // a version file: the preparation fails; an image: the write is refused
    const char* toast;
    const char* codeLine;
    const char* logged; // the start of the WARN or ERROR line that names the file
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
        ASSERT_TRUE (shipped.copyDirectoryTo (images.getChildFile ("korvan-50")));
        const auto file = images.getChildFile ("korvan-50").getChildFile (GetParam().file);
        ASSERT_TRUE (file.existsAsFile());
        ASSERT_TRUE (file.deleteFile());
        if (GetParam().how == Broken::empty)
        {
            ASSERT_TRUE (file.create());
        }
        else if (GetParam().how == Broken::folder)
        {
            ASSERT_TRUE (file.createDirectory());
        }
        bundle::detail::g_imagesFolder = images;
    }

    void TearDown() override
    {
        FlowTest::TearDown();
        images.deleteRecursively();
    }

    juce::File images = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("korvan-images-" + juce::Uuid().toString());
};

} // namespace

TEST_P (BrokenFirmwareFiles, EndOnAFailurePage)
{
    const auto& c = GetParam();
    auto& device = plug (Model::korvan50);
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
    if (! c.failsBeforeInfoPage)
    {
        ASSERT_TRUE (waitForInfoPage (c.firmwareHalf ? "Update Firmware" : "Update Wireless Module"));
        press();
    }
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    // No hint: neither a missing device nor a tool said anything about what went wrong.
    const bool withHint = ! c.firmwareHalf && c.failsBeforeInfoPage;
    EXPECT_EQ (page().text.toStdString(), failureBody (withHint ? testing_support::kConnectHint : "", c.codeLine));
    EXPECT_EQ (page().toast, c.toast);
    EXPECT_EQ (page().buttonText, "Retry");

    const auto all = log.sink().snapshot();
    const auto line = std::find_if (all.begin(), all.end(),
                                    [&] (const std::string& l) { return l.find (c.logged) != std::string::npos; });
    ASSERT_NE (line, all.end()) << c.logged;
    EXPECT_NE (line->find (c.file), std::string::npos) << *line;

    // Nothing was written with a broken image.
    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), 0u);
    EXPECT_EQ (scenario.runs ("dfu-util"), 0);
    EXPECT_EQ (device.leaveRequests(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.2.0");
}

namespace
{

constexpr const char* kE001 = "E001: Cannot detect wireless module";
constexpr const char* kE003 = "E003: Failed to update wireless module";
constexpr const char* kE005 = "E005: Cannot detect DFU device";
constexpr const char* kE006 = "E006: Failed to update firmware";
constexpr const char* kNotDetected = "Cannot detect the device!";
constexpr const char* kModuleFailed = "Failed to update wireless module!";
constexpr const char* kFirmwareFailed = "Failed to update firmware!";
constexpr const char* kEspVersionUnread = "ESP version file is empty or cannot be read: ";
constexpr const char* kMcuVersionUnread = "MCU version file is empty or cannot be read: ";

} // namespace

INSTANTIATE_TEST_SUITE_P (
    Flow, BrokenFirmwareFiles,
    ::testing::Values (BrokenFileCase{"ModuleVersionEmpty", "ESP32bin/version.txt", Broken::empty, false, true,
                                      kNotDetected, kE001, kEspVersionUnread},
                       BrokenFileCase{"ModuleVersionUnreadable", "ESP32bin/version.txt", Broken::folder, false, true,
                                      kNotDetected, kE001, kEspVersionUnread},
                       BrokenFileCase{"ModuleImageMissing", "ESP32bin/esp32-fw.bin", Broken::missing, false, false,
                                      kModuleFailed, kE003, "Firmware image not found: "},
                       BrokenFileCase{"ModuleImageEmpty", "ESP32bin/bootloader.bin", Broken::empty, false, false,
                                      kModuleFailed, kE003, "Firmware image is empty: "},
                       BrokenFileCase{"ModuleImageUnreadable", "ESP32bin/esp32-fw.bin", Broken::folder, false, false,
                                      kModuleFailed, kE003, "Firmware image cannot be read: "},
                       BrokenFileCase{"McuVersionEmpty", "version.txt", Broken::empty, true, true, kNotDetected, kE005,
                                      kMcuVersionUnread},
                       BrokenFileCase{"McuVersionUnreadable", "version.txt", Broken::folder, true, true, kNotDetected,
                                      kE005, kMcuVersionUnread},
                       BrokenFileCase{"McuImageMissing", "mcu-fw.bin", Broken::missing, true, false, kFirmwareFailed,
                                      kE006, "Firmware image not found: "},
                       BrokenFileCase{"McuImageEmpty", "mcu-fw.bin", Broken::empty, true, false, kFirmwareFailed, kE006,
                                      "Firmware image is empty: "},
                       BrokenFileCase{"McuImageUnreadable", "mcu-fw.bin", Broken::folder, true, false, kFirmwareFailed,
                                      kE006, "Firmware image cannot be read: "}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
