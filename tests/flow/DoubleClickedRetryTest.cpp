#include "flow/FlowFixture.h"
#include "ui/UiTestSupport.h"

// The owner double-clicks "Retry" on the page of a failed write, with a real mouse over the window: the first click
// brings back the page of the write, and the second click, landing on that page, does not start the write again.
// The owner's own click on that page does.

namespace flow_test
{

namespace
{

struct RetryCase
{
    const char* name;
    bool mcuWrite; // the failed write was the MCU's (the device waits in update mode); else the module's
};

void PrintTo (const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class DoubleClickedRetry : public FlowTest, public ::testing::WithParamInterface<RetryCase>
{
};

} // namespace

TEST_P (DoubleClickedRetry, TheSecondClickDoesNotStartTheWrite)
{
    const auto& c = GetParam();
    auto& device = plug (Model::korvan50, failingFirstWrite (c.mcuWrite));
    ASSERT_TRUE (pressToTheFailedWrite (c.mcuWrite));
    const auto writes = [&]
    { return c.mcuWrite ? dfuDownloads() : countContaining (commandLinesOf ("esptool"), " write_flash "); };
    ASSERT_EQ (writes(), 2u);

    // In the narrowest window the failure page's text pushes "Retry" down onto the place of the info page's button.
    const ui_testing::ScopedOnDesktop onDesktop (*host);
    host->setSize (MainComponent::kMinimumWidth, 667);
    ui_testing::Mouse mouse (*host);
    const auto retry = ui_testing::pageButtonCentre (*host);
    mouse.click (retry, 0);
    host->getEngine().handleUpdateNowIfNeeded();
    const auto* button = c.mcuWrite ? "Update Firmware" : "Update Wireless Module";
    ASSERT_EQ (page().kind, Page::Kind::Info);
    ASSERT_EQ (page().buttonText, button);
    ASSERT_TRUE (ui_testing::pageButtonBounds (*host).contains (retry))
        << "the second click would land beside the button: lay the pages out anew";
    mouse.click (retry, 120);
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_EQ (page().kind, Page::Kind::Info) << "the second click of the double click started the write";

    mouse.click (ui_testing::pageButtonCentre (*host), 5000);
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_NE (page().kind, Page::Kind::Info) << "the owner's own click did not act"; // the power check, then the write
    ASSERT_TRUE (waitForStartPage (c.mcuWrite ? "Firmware Updated" : "Update Firmware"));
    EXPECT_EQ (writes(), 3u);
    if (c.mcuWrite)
    {
        EXPECT_TRUE (imageWrittenInto (device));
    }
}

INSTANTIATE_TEST_SUITE_P (Safety, DoubleClickedRetry,
                          ::testing::Values (RetryCase{"ModuleWrite", false}, RetryCase{"McuWrite", true}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
