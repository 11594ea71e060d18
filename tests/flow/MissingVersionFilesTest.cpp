#include "flow/FlowFixture.h"

// These tests run only from the application folder whose firmware folders have no version files.

namespace flow_test
{

namespace
{

class FlowWithoutVersionFiles : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        const auto images = bundle::getContentsFolder().getChildFile ("Resources/Images/korvan-50");
        ASSERT_TRUE (images.getChildFile ("mcu-fw.bin").existsAsFile());
        ASSERT_FALSE (images.getChildFile ("version.txt").exists());
        ASSERT_FALSE (images.getChildFile ("ESP32bin/version.txt").exists());
    }
};

} // namespace

// The manifest of this folder still lists the version files: the installation is damaged, and it says so before
// the module is probed or anything is written, whichever half the run starts in.
struct MissingCase
{
    const char* name;
    bool firmwareHalf;
    const char* missingFile;
};

class MissingVersionFile : public FlowWithoutVersionFiles, public ::testing::WithParamInterface<MissingCase>
{
};

TEST_P (MissingVersionFile, EndsOnTheDamagedInstallationPage)
{
    auto& device = plug (Model::korvan50);
    if (GetParam().firmwareHalf)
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
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_EQ (dfuDownloads(), 0u);
    EXPECT_EQ (device.dfuCommands(), 0);
    const auto errors = lines (orn::log::Error);
    EXPECT_TRUE (std::any_of (errors.begin(), errors.end(),
                              [] (const std::string& l)
                              {
                                  return l.rfind ("Updater files damaged: ", 0) == 0 &&
                                         l.find (GetParam().missingFile) != std::string::npos &&
                                         l.find (" is missing") != std::string::npos;
                              }));
}

INSTANTIATE_TEST_SUITE_P (FlowWithoutVersionFiles, MissingVersionFile,
                          ::testing::Values (MissingCase{"ModuleHalf", false, "korvan-50/ESP32bin/version.txt"},
                                             MissingCase{"FirmwareHalf", true, "korvan-50/version.txt"}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
