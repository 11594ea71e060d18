#include "flow/FlowFixture.h"

#include "state/PowerStates.h"
#include "support/PrivateSystemBus.h"

// The power guards around the writes, against the login manager's and UPower's mocks on a bus of the test's own:
// the computer is kept from sleeping from the first write until the run ends, whichever way it ends, and a write
// does not start on a low battery.

namespace flow_test
{

namespace
{

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";

class PowerGuard : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        ASSERT_TRUE (bus.startTemplate ("logind", "org.freedesktop.login1"));
        ASSERT_TRUE (bus.startTemplate ("upower", kUPower));
        seams->systemBusAddress = bus.address();
    }

    /** The computer on its battery at percent. */
    void onBattery (double percent)
    {
        ASSERT_TRUE (
            bus.setProperty (kUPower, "/org/freedesktop/UPower", kUPower, "OnBattery", g_variant_new_boolean (TRUE)));
        ASSERT_TRUE (bus.setProperty (kUPower, kDisplayDevice, kDevice, "IsPresent", g_variant_new_boolean (TRUE)));
        ASSERT_TRUE (bus.setProperty (kUPower, kDisplayDevice, kDevice, "Type", g_variant_new_uint32 (2)));
        ASSERT_TRUE (bus.setProperty (kUPower, kDisplayDevice, kDevice, "Percentage", g_variant_new_double (percent)));
    }

    std::size_t locks() { return bus.inhibitors().size(); }

    /** Runs the message loop until the login manager's mock holds count locks (it drops one when its descriptor is
        closed, in its own time). */
    ::testing::AssertionResult holds (std::size_t count)
    {
        if (waitUntil ([&] { return locks() == count; }, 30s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << locks() << " locks held, not " << count;
    }

    testing_support::PrivateSystemBus bus;
};

} // namespace

TEST_F (PowerGuard, HeldFromTheFirstWriteUntilTheFinishPage)
{
    plug (Model::korvan50);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_EQ (locks(), 0u); // nothing written yet

    press();
    ASSERT_TRUE (waitUntil ([&] { return page().kind == Page::Kind::Update; }));
    EXPECT_EQ (locks(), 1u);
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    EXPECT_EQ (locks(), 1u); // between the two writes
    press();
    ASSERT_TRUE (waitForInfoPage ("Update Firmware"));
    press();
    ASSERT_TRUE (waitUntil ([&] { return page().kind == Page::Kind::Update; }));
    EXPECT_EQ (locks(), 1u); // the same lock: the firmware write is not a first write
    ASSERT_TRUE (waitForStartPage ("Firmware Updated"));
    EXPECT_TRUE (holds (0));

    EXPECT_EQ (countContaining (lines (orn::log::Info), "Sleep and shutdown inhibited until the update ends"), 1u);
    EXPECT_EQ (countContaining (lines (orn::log::Info), "Power supply: on mains power"), 1u);
    EXPECT_TRUE (logged (orn::log::Info, "Sleep and shutdown allowed again"));
}

enum class End
{
    failurePage,
    windowClosed,
};

struct EndCase
{
    const char* name;
    const char* scenario;
    End end;
};

void PrintTo (const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class PowerGuardEnds : public PowerGuard, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P (PowerGuardEnds, LockGivenBack)
{
    scenario.write (std::string ("step-ms=1\n") + GetParam().scenario);
    plug (Model::korvan50);
    ASSERT_TRUE (pressThrough ({{false, ""}}, {true, "Update Wireless Module"}));
    press();
    ASSERT_TRUE (waitUntil ([&] { return page().kind == Page::Kind::Update; }));
    ASSERT_EQ (locks(), 1u);
    switch (GetParam().end)
    {
        case End::failurePage: ASSERT_TRUE (waitForStartPage ("Firmware Update Failed")); break;
        case End::windowClosed:
            ASSERT_TRUE (waitUntil ([&] { return loggedSomewhere (" write_flash "); }));
            host.reset();
            break;
    }
    EXPECT_TRUE (holds (0));
}

INSTANTIATE_TEST_SUITE_P (Flow, PowerGuardEnds,
                          ::testing::Values (EndCase{"FailurePage", "esptool=success,busy\n", End::failurePage},
                                             EndCase{"WindowClosed", "esptool=success,hang\n", End::windowClosed}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (PowerGuard, GivenBackWhenTheWriteFindsAnotherDevice)
{
    // Prepared for a Korvan 50; a Korvan 100 is attached when the write starts: the write's task ends without
    // writing and the run starts again as that device.
    startModel = &product::getKorvan50Config();
    plug (Model::korvan100);
    start ([] (Engine* h) { return std::make_unique<WaitUpdateCoreState> (h, "2.1.4"); });
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    press();
    ASSERT_TRUE (waitUntil ([&] { return loggedSomewhere ("not the prepared Korvan 50; preparing again"); }));
    EXPECT_TRUE (holds (0));
    ASSERT_TRUE (waitForInfoPage ("Update Wireless Module"));
    EXPECT_EQ (countContaining (moduleCommandLines(), " write_flash "), 0u);
}

TEST_F (PowerGuard, LowBatteryAsksForTheChargerBeforeAnyWrite)
{
    onBattery (7.6);
    plug (Model::korvan50);
    ASSERT_TRUE (pressThrough ({{false, ""}}, {true, "Update Wireless Module"}));
    press();
    ASSERT_TRUE (waitForStartPage ("Connect the Charger"));
    EXPECT_EQ (page().text, "The battery of this computer is at 7 %. Connect the charger, then press \"Retry\".\n\n"
                            "The update waits for the charger: a computer that switches off while the device is "
                            "written can leave the device unusable until you run the update again.");
    EXPECT_EQ (page().buttonText, "Retry");
    EXPECT_EQ (page().imageStatus, MainComponent::ImageStatus::Warning);

    // Retry reads the supply again: still low, the same page.
    press();
    ASSERT_TRUE (waitUntil (
        [&] { return countContaining (lines (orn::log::Info), "Power supply: on battery, battery at 7.6 %") == 2; }));
    ASSERT_TRUE (waitForStartPage ("Connect the Charger"));
    EXPECT_EQ (scenario.runs ("esptool"), 1) << "only the probe before the write";
    EXPECT_EQ (locks(), 0u);

    // Charged enough: Retry writes.
    onBattery (10.0);
    press();
    ASSERT_TRUE (waitForStartPage ("Update Firmware"));
    EXPECT_EQ (countContaining (moduleCommandLines(), " write_flash "), 1u);
    EXPECT_EQ (locks(), 1u);
}

} // namespace flow_test
