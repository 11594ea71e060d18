#include "flow/FlowFixture.h"

namespace flow_test
{

namespace
{

using CompleteRun = FlowTest;

const std::string kFinishText = "Firmware updated. You can now unplug the USB-C cable, then press \"Quit\" to exit.";

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

} // namespace

TEST_F (CompleteRun, Korvan50)
{
    ProductOptions options;
    options.mcuVersion = "1.2.0";
    options.espVersion = "2.0.7";
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    // The model is identified on the worker; the page names it once the look-ups have answered.
    EXPECT_TRUE (waitUntil ([&] { return contains (page().text.toStdString(), "turn on your Korvan 50."); }))
        << page().text;
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Connect);
    EXPECT_EQ (page().buttonText, "Next");

    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_EQ (page().text, "2.1.4");

    press();
    juce::String updateTitle;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            if (page().kind == Page::Kind::Update)
                updateTitle = page().title;
            return page().kind == Page::Kind::Start;
        }));
    EXPECT_EQ (updateTitle, "Updating the Wireless Module ...");
    ASSERT_EQ (page().title, "Update Firmware");
    EXPECT_EQ (page().text, "Make sure your Korvan 50 is powered on and connected via USB-C.");

    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    EXPECT_EQ (page().text, "1.3.0");
    EXPECT_EQ (device.mode(), Mode::dfu);
    EXPECT_EQ (device.dfuCommands(), 1);

    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    // The device came back in normal mode and reported the written image's version.
    EXPECT_EQ (page().text.toStdString(),
               "Firmware updated to version 1.3.0. You can now unplug the USB-C cable, then press \"Quit\" to exit.");
    EXPECT_TRUE (logged (orn::log::Info, "MCU version after the update = 1.3.0"));
    EXPECT_EQ (page().buttonText, "Quit");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Ok);
    EXPECT_EQ (page().toast, "");

    // The leave request brings the device back in normal mode, with the version of the written image.
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
    EXPECT_EQ (device.leaveRequests(), 1);
    // Written by dfu-util through libusb: the device holds the bundled image byte for byte.
    EXPECT_TRUE (imageWrittenInto (device));

    EXPECT_TRUE (logged (orn::log::Info, "Product detected by BT Audio PID: Korvan 50 (PID=0x0503)"));
    EXPECT_TRUE (logged (orn::log::Info, "CDC: updating Korvan 50 (korvan-50)"));
    EXPECT_TRUE (logged (orn::log::Info, "CDC: MCU version = 1.2.0"));
    EXPECT_TRUE (logged (orn::log::Info, "CDC: ESP version = 2.0.7"));
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed"));
    EXPECT_TRUE (loggedSomewhere ("File downloaded successfully"));
    EXPECT_TRUE (lines (orn::log::Error).empty());

    const auto images = bundle::getContentsFolder().getChildFile ("Resources/Images/korvan-50");
    const auto esptool = commandLinesOf ("esptool");
    // On Linux the tool is first asked for its version (a launcher may refuse it), then the probe, the write.
    ASSERT_EQ (esptool.size(), 3u);
    EXPECT_TRUE (esptool[0].ends_with ("/esptool version")) << esptool[0];
    EXPECT_TRUE (contains (esptool[1], " --connect-attempts 8 read_mac"));
    EXPECT_TRUE (contains (
        esptool[2],
        " --connect-attempts 8 -b 460800 --before default_reset --after hard_reset --chip esp32s3 write_flash "
        "--flash_mode dio --flash_freq 80m --flash_size 4MB 0x0 " +
            images.getChildFile ("ESP32bin/bootloader.bin").getFullPathName().toStdString()));
    EXPECT_TRUE (contains (esptool[1], "--port /dev/ttyACM"));

    const auto dfuUtil = commandLinesOf ("dfu-util");
    ASSERT_FALSE (dfuUtil.empty());
    EXPECT_TRUE (contains (dfuUtil.front(), " -l"));
    // The identified device's DFU-mode device by its USB path: the product's hub 1-2.1 behind the desk hub.
    EXPECT_TRUE (contains (dfuUtil.back(), " -d ,2bd9:0504 -p 1-2.1.1 -s 0x90000000:leave:mass-erase:force -D " +
                                               images.getChildFile ("mcu-fw.bin").getFullPathName().toStdString()));
    EXPECT_EQ (dfuDownloads(), 1u);
    // The tool's own account of the download.
    for (const auto* line : {"Found DFU: [2bd9:0504]", "Downloading element to address = 0x90000000, size = 49152",
                             "Submitting leave request...", "Transitioning to dfuMANIFEST state"})
        EXPECT_TRUE (loggedSomewhere (line)) << line;

    press();
    EXPECT_TRUE (waitUntil ([&] { return quits == 1; }));
}

TEST_F (CompleteRun, LumetBryn)
{
    auto& device = plug (Model::lumetBryn);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    // The connect page learns the model from its USB audio function.
    EXPECT_TRUE (waitUntil ([&] { return contains (page().text.toStdString(), "turn on your Lumet Bryn."); }))
        << page().text;

    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_EQ (page().text, "2.1.4");
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));

    press();
    ASSERT_TRUE (waitForStartPage ("Enter Firmware Update Mode"));
    EXPECT_EQ (page().text, "Hold the power button and pair button of Lumet Bryn until the power button blinks red.");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Repair);

    // The user holds the buttons until the device shows it is in update mode, then presses Next.
    device.enterDfuByButtons();
    ASSERT_TRUE (device.waitForMode (Mode::dfu, 60s));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    EXPECT_EQ (page().text, "1.3.0");

    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_EQ (page().text.toStdString(), kFinishText);
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_EQ (device.mcuVersion(), "1.3.0");
    EXPECT_TRUE (imageWrittenInto (device));

    EXPECT_TRUE (logged (orn::log::Info, "Product detected by Lumet USB Audio: Lumet Bryn (2BD9:0231)"));
    EXPECT_TRUE (logged (orn::log::Info, "getLumetEspPort: only one ESP32 port: " + device.espPort() + ", using it"));
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed"));
    EXPECT_TRUE (loggedSomewhere ("File downloaded successfully"));
    EXPECT_TRUE (lines (orn::log::Error).empty());
    // No command port on a Lumet: no version query, no enter-DFU command.
    EXPECT_FALSE (loggedSomewhere ("CDC: updating"));

    const auto images = bundle::getContentsFolder().getChildFile ("Resources/Images/lumet-bryn");
    const auto esptool = commandLinesOf ("esptool");
    ASSERT_EQ (esptool.size(), 3u);
    EXPECT_TRUE (contains (esptool[2], "--port " + device.espPort() + " --connect-attempts 8 -b 460800"));
    const auto dfuUtil = commandLinesOf ("dfu-util");
    ASSERT_FALSE (dfuUtil.empty());
    // Pointed at the identified Lumet's own DFU-mode device by its USB path.
    EXPECT_TRUE (
        contains (dfuUtil.back(), " -d ,2bd9:0232 -p 1-2.1.1 -s 0x90000000:leave:mass-erase:force -D " +
                                      images.getChildFile ("lumet-bryn-fw.bin").getFullPathName().toStdString()));
}

} // namespace flow_test
