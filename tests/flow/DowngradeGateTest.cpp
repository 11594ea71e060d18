#include "flow/FlowFixture.h"

// The downgrade gate as the user meets it: a Korvan 50 whose MCU reports a version, against the MCU image the
// updater carries (its version file says 1.3.0). Only a device newer than the image stops the run, before
// anything is written; an equal or older one goes on to the module's info page.

namespace flow_test
{

namespace
{

struct GateCase
{
    const char* name;
    const char* deviceVersion;
    const char* reached; // the page the run stopped at
};

void PrintTo (const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kGoesOn = "info page \"Update Wireless Module\"";
constexpr const char* kStopsWithE007 = "failure page \"E007: Device firmware is newer than this updater. Please "
                                       "download the latest Firmware Updater\"";

/** The info page by its button, a failure page by its last line (the error code), any other page by its title. */
std::string describe (const MainComponent::Page& page)
{
    if (page.kind == MainComponent::Page::Kind::Info)
        return "info page \"" + page.buttonText.toStdString() + "\"";
    if (page.title == "Firmware Update Failed")
        return "failure page \"" + page.text.fromLastOccurrenceOf ("\n", false, false).toStdString() + "\"";
    return "page \"" + page.title.toStdString() + "\"";
}

class DowngradeGate : public FlowTest, public ::testing::WithParamInterface<GateCase>
{
};

} // namespace

TEST_P (DowngradeGate, OnlyANewerDeviceStopsTheRun)
{
    const auto& c = GetParam();
    ASSERT_EQ (dfu::getVersionInfo (product::getKorvan50Config()), "1.3.0")
        << "the bundled MCU image this table is written against";
    ProductOptions options;
    options.mcuVersion = c.deviceVersion;
    auto& device = plug (Model::korvan50, options);
    start();
    ASSERT_TRUE (waitForStartPage (""));
    press();
    ASSERT_TRUE (
        waitUntil ([&] { return page().kind == Page::Kind::Info || page().title == "Firmware Update Failed"; }))
        << describe (page());

    EXPECT_EQ (describe (page()), c.reached) << "device " << c.deviceVersion << " against the image's 1.3.0";
    const bool stopped = std::string (c.reached) == kStopsWithE007;
    EXPECT_EQ (logged (orn::log::Warn, "MCU downgrade detected; aborting before ESP32 update"), stopped);
    // Stopped: nothing was started on the module; gone on: the module was probed, nothing written yet.
    EXPECT_EQ (scenario.runs ("esptool"), stopped ? 0 : 1);
    EXPECT_EQ (device.dfuCommands(), 0);
}

INSTANTIATE_TEST_SUITE_P (Flow, DowngradeGate,
                          ::testing::Values (GateCase{"Equal", "1.3.0", kGoesOn},
                                             GateCase{"EqualWithoutTheZeroField", "1.3", kGoesOn},
                                             GateCase{"Older", "1.2.9", kGoesOn},
                                             GateCase{"NewerInAFourthField", "1.3.0.1", kStopsWithE007},
                                             GateCase{"NewerByNumberNotByText", "1.10", kStopsWithE007}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
