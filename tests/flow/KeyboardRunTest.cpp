#include <optional>

#include "flow/FlowFixture.h"
#include "ui/UiTestSupport.h"

namespace flow_test
{

namespace
{

/** Whole runs driven by the keyboard alone, in a window of its own that has the focus. On every page with a button
    an impatient owner presses Return twice: the second press, as quick as a double click, comes once the next page
    with a button is up, and must not act on it. */
class KeyboardRun : public FlowTest
{
protected:
    void TearDown() override
    {
        window.reset();
        FlowTest::TearDown();
        focus.reset();
    }

    ::testing::AssertionResult startInItsWindow()
    {
        start();
        host->keyClock = [this] { return now; };
        window.emplace (*host);
        // The window becomes the active one, as when the owner clicks into it: the page's button takes the focus.
        const auto& action = host->getPreparationView().getActionButton();
        if (ui_testing::ScopedDesktopFocus::activate (
                *host, [&] { return juce::Component::getCurrentlyFocusedComponent() == &action; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page's button did not get the focus when the window did";
    }

    void returnKey()
    {
        auto* peer = host->getPeer();
        peer->handleKeyUpOrDown (true);
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        peer->handleKeyUpOrDown (false);
    }

    /** Waits for the page, checks that its action button has the focus, then gives it a double Return whose second
        press lands on the page after it, next (none: the press ends the program). */
    ::testing::AssertionResult doubleReturn (PageStep on, std::optional<PageStep> next)
    {
        if (auto shown = waitFor (on); ! shown)
            return shown;
        const auto buttons = host->getPageButtons();
        // A window of another test on the display may have taken the focus meanwhile: this one gets it back, and the
        // page's button the focus within it.
        ui_testing::ScopedDesktopFocus::activate (
            *host, [&] { return buttons.empty() || buttons.front()->hasKeyboardFocus (false); });
        if (buttons.empty() || ! buttons.front()->hasKeyboardFocus (false))
        {
            const auto* focused = juce::Component::getCurrentlyFocusedComponent();
            return ::testing::AssertionFailure()
                   << "the action button of \"" << on.label << "\" has no focus; "
                   << (focused == nullptr
                           ? juce::String ("nothing")
                           : juce::String (typeid (*focused).name()) + " \"" + focused->getTitle() + "\"")
                   << " has, the window " << (host->getPeer()->isFocused() ? "has" : "has not") << " the focus";
        }
        now += 1000; // the owner read the page
        returnKey();
        if (! next)
        {
            returnKey();
            host->getEngine().handleUpdateNowIfNeeded();
            return ::testing::AssertionSuccess();
        }
        if (auto shown = waitFor (*next); ! shown)
            return shown;
        now += 150;
        returnKey();
        host->getEngine().handleUpdateNowIfNeeded(); // a press that acted would show the page after it now
        if (auto still = onPage (*next); ! still)
            return ::testing::AssertionFailure() << "the second Return acted on \"" << next->label << "\"";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult waitFor (PageStep step)
    {
        return step.info ? waitForInfoPage (step.label) : waitForStartPage (step.label);
    }

    ::testing::AssertionResult onPage (PageStep step) const
    {
        const bool shown = step.info ? page().kind == Page::Kind::Info && page().buttonText == step.label
                                     : page().kind == Page::Kind::Start && page().title == step.label;
        return shown ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    }

    static constexpr PageStep kConnect{false, ""}, kModuleInfo{true, "Update Wireless Module"},
        kFirmwareStart{false, "Update Firmware"}, kFirmwareInfo{true, "Update Firmware"},
        kFinish{false, "Firmware Updated"}, kButtonSequence{false, "Enter Firmware Update Mode"};

    std::uint32_t now = 100000;
    std::optional<ui_testing::ScopedDesktopFocus> focus{std::in_place};
    std::optional<ui_testing::ScopedOnDesktop> window;
};

} // namespace

TEST_F (KeyboardRun, Korvan50)
{
    auto& device = plug (Model::korvan50);
    ASSERT_TRUE (startInItsWindow());
    // The connect page names the model once it is identified: a new page, whose button has the focus again.
    ASSERT_TRUE (waitUntil ([&] { return page().text.contains ("Korvan 50"); }));
    ASSERT_TRUE (doubleReturn (kConnect, kModuleInfo));
    ASSERT_TRUE (doubleReturn (kModuleInfo, kFirmwareStart));
    ASSERT_TRUE (doubleReturn (kFirmwareStart, kFirmwareInfo));
    ASSERT_TRUE (doubleReturn (kFirmwareInfo, kFinish));
    ASSERT_TRUE (doubleReturn (kFinish, std::nullopt));
    EXPECT_EQ (quits, 1);

    // One write of each processor: the module's write and the MCU's download ran once.
    EXPECT_EQ (countContaining (moduleCommandLines(), " write_flash "), 1u);
    EXPECT_EQ (dfuDownloads(), 1u);
    EXPECT_EQ (device.dfuCommands(), 1);
    EXPECT_TRUE (imageWrittenInto (device));
}

TEST_F (KeyboardRun, LumetBryn)
{
    auto& device = plug (Model::lumetBryn);
    ASSERT_TRUE (startInItsWindow());
    ASSERT_TRUE (waitUntil ([&] { return page().text.contains ("Lumet Bryn"); }));
    ASSERT_TRUE (doubleReturn (kConnect, kModuleInfo));
    ASSERT_TRUE (doubleReturn (kModuleInfo, kFirmwareStart));
    // The button-sequence page stays for the owner to read: the second Return does not skip it.
    ASSERT_TRUE (doubleReturn (kFirmwareStart, kButtonSequence));
    device.enterDfuByButtons();
    ASSERT_TRUE (device.waitForMode (Mode::dfu, 10s));
    ASSERT_TRUE (doubleReturn (kButtonSequence, kFirmwareInfo));
    ASSERT_TRUE (doubleReturn (kFirmwareInfo, kFinish));
    ASSERT_TRUE (doubleReturn (kFinish, std::nullopt));
    EXPECT_EQ (quits, 1);

    EXPECT_EQ (countContaining (moduleCommandLines(), " write_flash "), 1u);
    EXPECT_EQ (dfuDownloads(), 1u);
    EXPECT_TRUE (imageWrittenInto (device));
}

} // namespace flow_test
