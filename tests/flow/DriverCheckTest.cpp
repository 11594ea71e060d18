/*
 * Starts the USB driver check against virtual devices and verifies which page it leads to, how
 * long it takes and what it logs. Most tests go through runCheck(), which enters the check state
 * directly and times it until its page is replaced. The limits in seams are set before that call,
 * far enough apart for the two ways of giving up to be told from each other. The last test instead
 * parks the engine in a HoldState and hands ready-made results to the transition.
 */
#include "flow/FlowFixture.h"
#include "state/Failures.h"

namespace flow_test
{

namespace
{

class DriverCheck : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // Entering at the driver check skips the states that identify the model, so the detected
        // product is set by hand.
        product::detail::g_detectedConfig = &product::getKorvan50Config();
    }

    /** Starts in the driver check and waits for the page after it; returns how long the check took. */
    std::chrono::milliseconds runCheck (const std::function<void()>& whileWaiting = {})
    {
        const auto begin = std::chrono::steady_clock::now();
        startIn<CheckUsbDriverState>();
        EXPECT_EQ (page().text, "Checking the USB driver ...");
        const bool left = waitUntil (
            [&]
            {
                // Runs on every poll, before the page is looked at, so a test can change the
                // device in the middle of the check.
                if (whileWaiting)
                    whileWaiting();
                // The text is compared as well as the kind, so a following page that is also of
                // kind Check still counts as having left.
                return page().kind != Page::Kind::Check || page().text != "Checking the USB driver ...";
            });
        EXPECT_TRUE (left);
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - begin);
    }

    void expectDfuDeviceNotDetectedPage()
    {
        EXPECT_EQ (page().title, "Firmware Update Failed");
        EXPECT_EQ (page().text.toStdString(),
                   failureBody (testing_support::kConnectHint, "E005: Cannot detect DFU device"));
        EXPECT_EQ (page().toast, "Cannot detect the device!");
    }

    // Both ways of giving up end on the same E005 page; these log lines tell a test which one
    // happened.
    static constexpr auto kNotPowered = "Device not detected: no ESP32 and no DFU device (not powered on)";
    static constexpr auto kNoDfuDevice = "Powered on but no DFU device appeared within the window";
};

} // namespace

TEST_F (DriverCheck, DevicePresentSucceedsOnTheFirstPass)
{
    // A pause longer than the test may take: a second pass would show.
    seams->driverCheckPause = 600s;
    ProductOptions options;
    options.startMode = Mode::dfu;
    plug (Model::korvan50, options);
    runCheck();
    EXPECT_EQ (page().text, "Checking the firmware ...");
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed"));
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    EXPECT_TRUE (lines (orn::log::Error).empty());
}

TEST_F (DriverCheck, NothingOnTheBusEndsAfterThePowerOffTime)
{
    // With nothing on the bus the shorter limit must end the check: 400 ms, long before the
    // overall 30 s.
    seams->poweredOffAfter = 400ms;
    seams->dfuDeviceLimit = 30s;
    const auto took = runCheck();
    EXPECT_GE (took, 400ms);
    expectDfuDeviceNotDetectedPage();
    EXPECT_TRUE (logged (orn::log::Error, kNotPowered));
    EXPECT_FALSE (logged (orn::log::Error, kNoDfuDevice));
}

TEST_F (DriverCheck, PoweredWithoutDfuDeviceEndsAfterTheOverallLimit)
{
    // The module on the bus counts as power, so the 100 ms limit must not end this check; it has
    // to last the full 1500 ms.
    seams->poweredOffAfter = 100ms;
    seams->dfuDeviceLimit = 1500ms;
    ProductOptions options;
    options.startMode = Mode::resetting; // the ESP32-S3 only
    options.dfuDeviceAppears = false;
    plug (Model::korvan50, options);
    const auto took = runCheck();
    EXPECT_GE (took, 1500ms);
    expectDfuDeviceNotDetectedPage();
    EXPECT_TRUE (logged (orn::log::Error, kNoDfuDevice));
    EXPECT_FALSE (logged (orn::log::Error, kNotPowered));
}

TEST_F (DriverCheck, ModuleLeavingEndsTheWaitAtTheNextPass)
{
    seams->poweredOffAfter = 100ms;
    seams->dfuDeviceLimit = 60s;
    ProductOptions options;
    options.startMode = Mode::resetting;
    options.dfuDeviceAppears = false;
    auto& device = plug (Model::korvan50, options);
    const auto begin = std::chrono::steady_clock::now();
    bool detached = false;
    const auto took = runCheck (
        [&]
        {
            // The flag keeps the detach to a single call, since this runs on every poll. At 600 ms
            // the check has already outlived the 100 ms power-off limit because the module was
            // there.
            if (! detached && std::chrono::steady_clock::now() - begin >= 600ms)
            {
                device.detachEsp();
                detached = true;
            }
        });
    EXPECT_GE (took, 600ms);
    EXPECT_LT (took, 60s);
    expectDfuDeviceNotDetectedPage();
    EXPECT_TRUE (logged (orn::log::Error, kNotPowered));
}

TEST_F (DriverCheck, EachOutcomeOfTheCheckLeadsToItsOwnPage)
{
    // Nothing runs a check here: the results go straight to the state's transition.
    start ([] (Engine* h) { return std::make_unique<HoldState> (h, nullptr); });
    const CheckUsbDriverState check (&host->getEngine());

    const auto install = check.transition (DriverNeeded());
    EXPECT_NE (dynamic_cast<const InstallUsbDriverState*> (install.get()), nullptr);
    // Still empty here, so the toast checked after the next transition must come from the failure.
    EXPECT_EQ (page().toast, "");

    const auto notDetected = check.transition (Failed (failure::deviceSwitchedOff()));
    const auto* failurePage = dynamic_cast<const FailureState*> (notDetected.get());
    ASSERT_NE (failurePage, nullptr);
    EXPECT_EQ (failurePage->getFailure().code, ErrorCode::DfuDeviceNotDetected);
    EXPECT_EQ (page().toast, "Cannot detect the device!");
    const auto found = check.transition (TaskFinished());
    EXPECT_NE (dynamic_cast<const PrepareUpdateFwState*> (found.get()), nullptr);
}

} // namespace flow_test
