#include "flow/FlowFixture.h"
#include "state/Failures.h"

#include <condition_variable>
#include <mutex>

namespace flow_test
{

namespace
{

using FailurePages = FlowTest;

using testing_support::kBusyHint;
using testing_support::kIncompleteHint;

} // namespace

TEST_F (FailurePages, E001WhenTheModuleIsAbsent)
{
    ProductOptions options;
    options.withEsp = false;
    plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E001: Cannot detect wireless module"));
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Warning);
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    // Fifteen port searches, fourteen of them followed by a retry line; the probe refuses without a port.
    EXPECT_EQ (countContaining (lines (orn::log::Info), "(CDC enumeration race)"), 14u);
    EXPECT_TRUE (logged (orn::log::Warn, "ESP32 port not specified, treating as not present"));
    EXPECT_EQ (scenario.runs ("esptool"), 0);

    press();
    ASSERT_TRUE (waitForStartPage (""));
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Connect);
}

TEST_F (FailurePages, E002WithoutCommandPort)
{
    // The model was identified earlier in the run; the command port is gone when the MCU half starts.
    ProductOptions options;
    options.withCommandPort = false;
    plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E002: Cannot detect the device via USB"));
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().toast, "Cannot detect the device via USB!");
    EXPECT_TRUE (logged (orn::log::Warn, "CDC: no device found"));

    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
}

TEST_F (FailurePages, E002WhenTheMcuVersionQueryFails)
{
    ProductOptions options;
    options.queryFault = virtual_device::Fault::silence;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    // Without the device's version there is no downgrade check: the module is updated.
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E002: Cannot detect the device via USB"));
    EXPECT_EQ (page().toast, "Cannot detect the device via USB!");
    EXPECT_TRUE (logged (orn::log::Info, "CDC: updating Korvan 50 (korvan-50)"));
    EXPECT_TRUE (logged (orn::log::Warn, "CDC: failed to query MCU version"));
    EXPECT_EQ (device.dfuCommands(), 0);
}

TEST_F (FailurePages, E003RetryReturnsToTheInfoPageAndWritesAgain)
{
    // The probe succeeds, both runs of the write find the port busy, the write after the retry succeeds.
    scenario.write ("step-ms=1\nesptool=success,busy,busy,success\n");
    plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    const auto versionText = page().text;
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody (kBusyHint, "E003: Failed to update wireless module"));
    EXPECT_EQ (page().toast, "Failed to update wireless module!");
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (scenario.runs ("esptool"), 3);

    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_EQ (page().text, versionText);
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    // No second preparation: one probe in all, three writes.
    const auto esptool = commandLinesOf ("esptool");
    EXPECT_EQ (countContaining (esptool, " read_mac"), 1u);
    EXPECT_EQ (countContaining (esptool, " write_flash "), 3u);
}

TEST_F (FailurePages, E004WhenTheDriverInstallationFails)
{
    // The test runs as root, whom no device node refuses, so the install task cannot fail here: the failing
    // result is handed to the install state's own transition, on the message thread. On Linux the page tells
    // the owner to install the udev rule (tests/testbed/UnprivilegedRunTest.cpp reaches it for real).
    start (
        [] (Engine* h)
        {
            return std::make_unique<HoldState> (
                h, [] (Engine* target, const Event&)
                { return InstallUsbDriverState (target).transition (Failed (failure::driverInstallFailed())); });
        });
    ASSERT_TRUE (waitForStartPage ("Hold"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody ("This computer does not let your user account open the device. Install the updater's "
                            "udev rule (the package installs it; from a source build run \"sudo "
                            "scripts/install-udev-rule.sh\"), unplug and replug the device, then try again; if you "
                            "were added to a group for it instead, log out and in first.",
                            "E004: Failed to install USB driver"));
    EXPECT_EQ (page().toast, "Failed to install USB driver!");
    EXPECT_EQ (page().buttonText, "Retry");
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
}

TEST_F (FailurePages, SetupProblemsEndOnTheirPageAndRetryTheirHalf)
{
    // The computer keeps the updater from the device or from esptool: the state that ran the check shows the
    // problem's page, and Retry starts that half again.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<State> (Engine*, const Event&)> transition;
        Failure failure;
        const char* toast;
        const char* hint;
        const char* lastLine;
        const char* retryTitle;
    };
    const std::vector<Case> cases{
        {"module half, esptool refused",
         [] (Engine* h, const Event& e) { return PrepareUpdateCoreState (h).transition (e); },
         failure::esptoolUnusable ("esptool was not found."), "Cannot use esptool!", "esptool was not found.",
         "E009: Cannot use esptool", ""},
        {"firmware half, command port refused",
         [] (Engine* h, const Event& e) { return DeviceDetectState (h).transition (e); },
         failure::deviceAccessDenied ("No rights on /dev/ttyACM0.", Failure::Retry::firmwareHalf),
         "Cannot open the device!", "No rights on /dev/ttyACM0.", "E004: Failed to install USB driver",
         "Update Firmware"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (
            [&c] (Engine* h)
            {
                return std::make_unique<HoldState> (h, [&c] (Engine* target, const Event&)
                                                    { return c.transition (target, Failed (c.failure)); });
            });
        ASSERT_TRUE (waitForStartPage ("Hold"));
        press();
        ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
        EXPECT_EQ (page().text.toStdString(), failureBody (c.hint, c.lastLine));
        EXPECT_EQ (page().toast, c.toast);
        EXPECT_EQ (page().buttonText, "Retry");
        press();
        ASSERT_TRUE (waitForStartPage (c.retryTitle));
        host.reset();
    }
}

TEST_F (FailurePages, RetryGoesWhereTheFailureSays)
{
    struct Case
    {
        const char* name;
        Failure failure;
        const char* button;
        const char* toast;
        // After Retry: the start page of this title, or the info page of the write to do again (null).
        const char* retryTitle;
    };
    const std::vector<Case> cases{
        {"none", {ErrorCode::FirmwareNewerThanUpdater, "", "", Failure::Retry::none}, "Quit", "", nullptr},
        {"module half",
         {ErrorCode::WirelessModuleNotDetected, "hint", "toast 1", Failure::Retry::moduleHalf},
         "Retry",
         "toast 1",
         ""},
        {"firmware half",
         {ErrorCode::DeviceNotDetected, "hint", "toast 2", Failure::Retry::firmwareHalf},
         "Retry",
         "toast 2",
         "Update Firmware"},
        {"same write",
         {ErrorCode::FirmwareUpdateFailed, "hint", "toast 3", Failure::Retry::sameWrite},
         "Retry",
         "toast 3",
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (
            [&c] (Engine* h)
            {
                return std::make_unique<HoldState> (
                    h, [&c] (Engine* target, const Event&)
                    { return failurePage (target, c.failure, std::make_unique<WaitUpdateFwState> (target, "9.9.9")); });
            });
        ASSERT_TRUE (waitForStartPage ("Hold"));
        press();
        ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
        EXPECT_EQ (page().toast, c.toast);
        EXPECT_EQ (page().buttonText, c.button);
        if (c.failure.retry != Failure::Retry::none)
        {
            press();
            if (c.retryTitle != nullptr)
                ASSERT_TRUE (waitForStartPage (c.retryTitle));
            else
            {
                ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
                EXPECT_EQ (page().text, "9.9.9");
            }
        }
        host.reset();
    }
}

TEST_F (FailurePages, E005WhenNothingIsOnTheBus)
{
    // A Lumet identified during the module update, switched off before the user presses Next.
    auto& device = plug (Model::lumetBryn);
    ASSERT_TRUE (startFirmwareHalf (product::getLumetBrynConfig()));
    press();
    ASSERT_TRUE (waitForStartPage ("Enter Firmware Update Mode"));
    device.powerOff();
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody (testing_support::kConnectHint, "E005: Cannot detect DFU device"));
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    EXPECT_TRUE (logged (orn::log::Error, "Device not detected: no ESP32 and no DFU device (not powered on)"));
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
}

TEST_F (FailurePages, E005WhenTheDfuToolNeverListsTheDevice)
{
    seams->dfuListingPause = 1ms;
    ProductOptions options;
    // In DFU mode before the driver check starts, so the check finds it with its driver on its first pass.
    options.startMode = Mode::dfu;
    options.dfuFaults.unlisted = true;
    auto& device = plug (Model::korvan50, options);
    product::detail::g_detectedConfig = &product::getKorvan50Config();
    startIn<CheckUsbDriverState>();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed", 120s));
    // The device is on the bus in DFU mode (the driver check saw it), but the tool never lists it.
    EXPECT_EQ (device.mode(), Mode::dfu);
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed"));
    EXPECT_FALSE (loggedSomewhere ("DFU device present, needs driver installation"));
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E005: Cannot detect DFU device"));
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    EXPECT_EQ (dfuListings(), 361u) << "the wait for the DFU tool to list the device did not take its 361 listings";
    EXPECT_EQ (dfuDownloads(), 0u);
}

TEST_F (FailurePages, E005WhenALumetRunReachesTheDfuToolUnidentified)
{
    // Not reachable in an ordinary run (a Lumet is identified before its module is written, or the run
    // ends with E001); entered directly, with the Lumet in DFU mode and no model identified.
    ProductOptions options;
    options.startMode = Mode::dfu;
    plug (Model::lumetBryn, options);
    startIn<PrepareUpdateFwState>();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody ("", "E005: Cannot detect DFU device"));
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    EXPECT_TRUE (logged (orn::log::Error, "Cannot proceed: device model not identified"));
    EXPECT_TRUE (commandLinesOf ("dfu-util").empty());
}

TEST_F (FailurePages, E006RetryRunsTheDfuToolAgainAtOnce)
{
    // The device stalls the first block of the first two downloads (the update runs dfu-util twice).
    ProductOptions options;
    options.dfuFaults.stalledDownloads = 2;
    auto& device = plug (Model::korvan50, options);
    ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    const auto versionText = page().text;
    EXPECT_EQ (versionText, "1.3.0");
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(), failureBody (kIncompleteHint, "E006: Failed to update firmware"));
    EXPECT_EQ (page().toast, "Failed to update firmware!");
    EXPECT_EQ (dfuDownloads(), 2u);
    EXPECT_TRUE (loggedSomewhere ("LIBUSB_ERROR_PIPE"));
    const auto listings = dfuListings();
    const auto driverChecks = countContaining (lines (orn::log::Info), "DFU device found with driver installed");

    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    EXPECT_EQ (page().text, versionText);
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    // Written at once: no listing and no driver check in between.
    EXPECT_EQ (dfuDownloads(), 3u);
    EXPECT_EQ (dfuListings(), listings);
    EXPECT_TRUE (device.waitForMode (Mode::normal, 60s));
    EXPECT_TRUE (imageWrittenInto (device));
    EXPECT_EQ (countContaining (lines (orn::log::Info), "DFU device found with driver installed"), driverChecks);
}

TEST_F (FailurePages, E007StopsBeforeAnythingIsWritten)
{
    // Device 1.10 against the image's 1.3.0: compared by number, not by text.
    ProductOptions options;
    options.mcuVersion = "1.10";
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    EXPECT_EQ (page().text.toStdString(),
               failureBody ("", "E007: Device firmware is newer than this updater. Please download the latest "
                                "Firmware Updater"));
    EXPECT_EQ (page().buttonText, "Quit");
    EXPECT_TRUE (logged (orn::log::Warn, "MCU downgrade detected; aborting before ESP32 update"));
    EXPECT_FALSE (loggedSomewhere ("getEspPort"));
    EXPECT_EQ (scenario.runs ("esptool"), 0);
    EXPECT_TRUE (commandLinesOf ("dfu-util").empty());
    EXPECT_EQ (device.dfuCommands(), 0);
    EXPECT_EQ (device.mcuVersion(), "1.10");

    press();
    EXPECT_TRUE (waitUntil ([&] { return quits == 1; }));
    EXPECT_EQ (page().title, "Firmware Update Failed");
}

TEST_F (FailurePages, UnsupportedDeviceWithoutBluetoothAudio)
{
    // Not reachable in an ordinary run (the first half ends with E001 for an unidentified Korvan): the
    // detection state is entered directly.
    ProductOptions options;
    options.withAudio = false;
    plug (Model::korvan50, options);
    startIn<DeviceDetectState>();
    ASSERT_TRUE (waitForStartPage ("Unsupported Device"));
    EXPECT_EQ (page().text, "The connected device is not a recognized Korvan model. Please disconnect and reconnect "
                            "your device, then try again.");
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Warning);
    EXPECT_EQ (page().toast, "");
    EXPECT_TRUE (logged (orn::log::Warn, "CDC: product not identified by BT Audio anchor"));

    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
}

class FailedDfuCommand : public FlowTest
{
protected:
    void fallsBackToTheButtonSequence (virtual_device::Fault fault)
    {
        ProductOptions options;
        options.dfuCommandFault = fault;
        auto& device = plug (Model::korvan50, options);
        ASSERT_TRUE (startFirmwareHalf (product::getKorvan50Config()));
        press();
        ASSERT_TRUE (waitForStartPage ("Enter Firmware Update Mode"));
        EXPECT_EQ (page().toast, "Failed to automatically enter firmware update mode!");
        EXPECT_EQ (page().text, "Power off the Korvan 50. Then power it on while holding the PAIR button on the "
                                "rear panel. Keep holding until the Wi-Fi LED and Bluetooth LED blink white, then "
                                "release the button and continue to the next step.");
        EXPECT_TRUE (logged (orn::log::Error, "CDC: enterDfuMode failed"));
        EXPECT_EQ (device.mode(), Mode::normal);

        // The user follows the page: the update goes on.
        device.enterDfuByButtons();
        ASSERT_TRUE (device.waitForMode (Mode::dfu, 60s));
        press();
        ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
        press();
        ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    }
};

TEST_F (FailedDfuCommand, NotAcknowledged)
{
    fallsBackToTheButtonSequence (virtual_device::Fault::silence);
}

TEST_F (FailedDfuCommand, PortGone)
{
    fallsBackToTheButtonSequence (virtual_device::Fault::hangUp);
}

TEST_F (FlowTest, EspPortFoundAtTheFifthQuery)
{
    ProductOptions options;
    options.withEsp = false;
    auto& device = plug (Model::korvan50, options);

    // The module's port enumerates while the fourth retry line is logged, so the fifth query finds it: the
    // worker waits in that log statement until the test thread has put the port on the bus.
    struct Handshake
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool retried = false;
        bool attached = false;
    };
    class HoldOnFourthRetry final : public orn::log::Sink
    {
    public:
        explicit HoldOnFourthRetry (Handshake& shared) : Sink (orn::log::Info), handshake (shared) {}
        void process (const orn::log::LogMeta*, std::string_view text) const override
        {
            if (text != "getEspPort retry 4/15 (CDC enumeration race)")
                return;
            std::unique_lock lock (handshake.mutex);
            handshake.retried = true;
            handshake.changed.wait_for (lock, 30s, [this] { return handshake.attached; });
        }

    private:
        Handshake& handshake;
    };
    Handshake handshake;
    orn::log::Sinks::defaultSinks.addSink (std::make_shared<HoldOnFourthRetry> (handshake));

    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitUntil (
        [&]
        {
            const std::scoped_lock lock (handshake.mutex);
            return handshake.retried;
        }));
    device.attachEsp();
    {
        const std::scoped_lock lock (handshake.mutex);
        handshake.attached = true;
    }
    handshake.changed.notify_all();

    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    std::vector<std::string> retries;
    for (const auto& line : lines (orn::log::Info))
        if (line.find ("(CDC enumeration race)") != std::string::npos)
            retries.push_back (line);
    EXPECT_EQ (retries, (std::vector<std::string>{"getEspPort retry 1/15 (CDC enumeration race)",
                                                  "getEspPort retry 2/15 (CDC enumeration race)",
                                                  "getEspPort retry 3/15 (CDC enumeration race)",
                                                  "getEspPort retry 4/15 (CDC enumeration race)"}));
    EXPECT_TRUE (logged (orn::log::Info, "getEspPort: only one ESP32 port found: " + device.espPort() + ", using it"));
}

} // namespace flow_test
