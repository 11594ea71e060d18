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

TEST_F (FlowWithoutVersionFiles, ModuleImageVersionMissingGivesE001)
{
    plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E001: Cannot detect wireless module"));
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    // The module answered the probe; only the version file is missing.
    EXPECT_EQ (scenario.runs ("esptool"), 1);
    const auto warnings = lines (orn::log::Warn);
    EXPECT_TRUE (std::any_of (warnings.begin(), warnings.end(),
                              [] (const std::string& l) { return l.rfind ("ESP version file not found: ", 0) == 0; }));
}

TEST_F (FlowWithoutVersionFiles, McuImageVersionMissingGivesE005)
{
    plug (Model::korvan50);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E005: Cannot detect DFU device"));
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    EXPECT_GE (dfuListings(), 1u);
    EXPECT_EQ (dfuDownloads(), 0u);
    const auto warnings = lines (orn::log::Warn);
    EXPECT_TRUE (std::any_of (warnings.begin(), warnings.end(),
                              [] (const std::string& l) { return l.rfind ("MCU version file not found: ", 0) == 0; }));
}

} // namespace flow_test
