/*
 * Checks the preparation view and the update view on their own, without a main window: where their
 * parts lie at a fixed size, which parts and texts each page call leaves showing, and what a click
 * sets off. The two fixtures hand their view a callback that adds to a counter, so a test reads
 * from the counter whether the action ran. Layout tests call setSize first and then compare whole
 * rectangles. Tests that need a turning spinner or a delivered click put the view on the desktop
 * with ScopedOnDesktop and drive the message loop.
 */
#include <gtest/gtest.h>

#include "PreparationView.h"
#include "UpdateView.h"
#include "support/LogCapture.h"
#include "support/ToolHints.h"
#include "ui/UiTestSupport.h"

namespace
{

using ui_testing::pump;
using Rect = juce::Rectangle<int>;

// GoogleTest builds a new fixture for each test, so the counter starts at 0 and no page or text
// carries over from the test before.
struct PreparationFixture : ::testing::Test
{
    // Declared before the view whose callback adds to it: it is initialised first and outlives the
    // view.
    int actions = 0;
    PreparationView view{[this] { ++actions; }};
};

// The vertical bands follow from one another: title 0 to 40, text to 160, button to 200, a gap of
// 50, then the help row from 250 to 290, the bottom of the view. Halves are cut to whole pixels:
// the icon's x is 147 - 50 = 97 and its y is 250 + 20 - 12 = 258; the spinner's x is (295 - 48) /
// 2 = 123, and its y is 160 - 48 = 112.
TEST_F (PreparationFixture, LayoutAt295PixelsWide)
{
    view.setSize (295, 290);
    EXPECT_EQ (view.getTitleLabel().getBounds(), Rect (0, 0, 295, 40));
    EXPECT_EQ (view.getTextLabel().getBounds(), Rect (0, 40, 295, 120));
    EXPECT_EQ (view.getActionButton().getBounds(), Rect (0, 160, 295, 40));
    EXPECT_EQ (view.getHelpButton().getBounds(), Rect (5, 250, 295, 40)); // moved 5 pixels right
    // Left of the centre (295 / 2 - 50), centred on the link row (250 + 40 / 2 - 25 / 2).
    EXPECT_EQ (view.getHelpIconButton().getBounds(), Rect (97, 258, 25, 25));
    // Centred, right above the action button's slot.
    EXPECT_EQ (view.getSpinner().getBounds(), Rect (123, 112, 48, 48));
}

TEST_F (PreparationFixture, CheckPageHidesTheButtonAndShowsTheSpinnerInTheSameSlots)
{
    view.setSize (295, 290);
    // Needed for isTurning() below: a spinner turns only while it is on screen, so a view without
    // a window would fail there.
    const ui_testing::ScopedOnDesktop window (view);
    view.showStartPage ("Update Firmware", "Make sure ...", "Next");
    EXPECT_TRUE (view.getActionButton().isVisible());
    EXPECT_FALSE (view.getSpinner().isVisible());
    EXPECT_EQ (view.getActionButton().getButtonText(), "Next");
    // Copied before the page changes, so that the comparison below is with the button's place on
    // the start page.
    const auto buttonSlot = view.getActionButton().getBounds();

    view.showCheckPage ("Detecting device ...");
    EXPECT_FALSE (view.getActionButton().isVisible());
    EXPECT_FALSE (view.getTextLabel().isVisible());
    EXPECT_TRUE (view.getTitleLabel().isVisible());
    EXPECT_TRUE (view.getSpinner().isVisible());
    EXPECT_TRUE (view.getSpinner().isTurning());
    EXPECT_EQ (view.getTitleLabel().getText(), "Detecting device ...");
    EXPECT_EQ (view.getTextLabel().getText(), "Make sure ..."); // kept for later
    // Holds the spinner to the place right above the hidden button, so its lower edge is the
    // button's upper edge.
    EXPECT_EQ (view.getSpinner().getBottom(), buttonSlot.getY());
    EXPECT_TRUE (view.getHelpButton().isVisible());
    EXPECT_TRUE (view.getHelpIconButton().isVisible());
}

// An empty title must not collapse the layout: the label stays visible and the text still starts
// at y 40, below the band the title would fill.
TEST_F (PreparationFixture, EmptyTitleKeepsItsBandAndTheTextStaysBelow)
{
    view.setSize (295, 290);
    view.showStartPage ("", "1. Plug in ...", "Next");
    EXPECT_TRUE (view.getTitleLabel().isVisible());
    EXPECT_EQ (view.getTitleLabel().getText(), "");
    EXPECT_EQ (view.getTextLabel().getY(), 40);
}

TEST_F (PreparationFixture, LongBodyTextGetsTheRoomItNeedsWithoutCoveringTitleOrButton)
{
    view.setSize (295, 331); // the page height of the 375 x 667 window
    const auto body = juce::String (testing_support::kIncompleteHint) +
                      "\n\nPlease try again. If the error persists, please contact our support team from the help "
                      "center below.\n\nE006: Failed to update firmware";
    view.showStartPage ("Firmware Update Failed", body, "Retry");

    // The body is laid out again with the label's own font to learn the height it needs. The
    // measuring width is 10 pixels less than the label's, which can only make lines break earlier,
    // so the measured height errs on the tall side.
    const auto& text = view.getTextLabel();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (text.getFont(), body, 0, 0, static_cast<float> (text.getWidth() - 10),
                             juce::Justification::centred);
    // In getBoundingBox, -1 takes in all glyphs from the first one on, and true counts white space
    // too.
    EXPECT_GE (static_cast<float> (text.getHeight()), glyphs.getBoundingBox (0, -1, true).getHeight());
    EXPECT_GE (text.getY(), view.getTitleLabel().getBottom());
    EXPECT_LE (text.getBottom(), view.getActionButton().getY());
    EXPECT_LE (view.getHelpButton().getBottom(), 331);
}

// Real clicks at the real positions: the help icon lies under the full-width help button, so a click on the icon
// opens the help page too. Each opens the page of the model known at the time of the click.
TEST_F (PreparationFixture, HelpLinkAndItsIconOpenThePageOfTheModelKnownAtClickTime)
{
    // A list rather than a flag, so that a click which opened the page twice would show up as two
    // entries.
    std::vector<juce::String> opened;
    // Takes the place of opening a browser. toString (false) leaves out the URL's query
    // parameters, so the comparison with helpUrl is of the address without them.
    view.openUrl = [&] (const juce::URL& url) { opened.push_back (url.toString (false)); };
    view.setSize (295, 290);
    const ui_testing::ScopedOnDesktop window (view);
    view.showStartPage ("t", "x", "Next");

    // The positions are read from the laid-out view, so this table has to come after setSize. The
    // third one is 2 pixels inside the icon's corner: with the icon at (97, 258) the click lands
    // on (99, 260).
    const struct
    {
        const char* where;
        juce::Point<int> position;
        const ProductConfig& model;
    } clicks[] = {
        {"the link's text", view.getHelpButton().getBounds().getCentre(), product::getLumetBrynConfig()},
        {"the help icon", view.getHelpIconButton().getBounds().getCentre(), product::getLumetCorvoConfig()},
        {"the help icon's corner", view.getHelpIconButton().getBounds().getTopLeft() + juce::Point<int> (2, 2),
         product::getKorvan50Config()},
    };
    const ProductConfig* known = nullptr;
    // Captures the variable, not its value: each round of the loop changes the model, and the view
    // must ask again at the click instead of keeping an earlier answer.
    view.modelNow = [&known] { return known; };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE (c.where);
        opened.clear();
        known = &c.model;
        ui_testing::clickAt (view, c.position);
        // The click may take effect only once the message loop runs, so the test waits for the URL
        // to arrive. The size check after it catches the link and the icon both answering one
        // click.
        ASSERT_TRUE (ui_testing::pumpUntil ([&] { return ! opened.empty(); }));
        ASSERT_EQ (opened.size(), 1u);
        EXPECT_EQ (opened[0], juce::String (c.model.helpUrl));
    }
    // The help clicks must not reach the action button's callback as well.
    EXPECT_EQ (actions, 0);

    // A click beside the link and its row opens nothing.
    opened.clear();
    ui_testing::clickAt (view, {view.getWidth() / 2, view.getHelpButton().getY() - 15});
    // There is no state to wait for when nothing should happen, so the loop gets 20 ms in which a
    // wrongly opened page would show up.
    pump (20);
    EXPECT_TRUE (opened.empty());
}

TEST_F (PreparationFixture, ActionButtonRunsTheCallback)
{
    view.showStartPage ("t", "x", "Next");
    // Calls the handler directly, so neither a window nor the message loop is needed, and the
    // count can be checked at once.
    view.getActionButton().onClick();
    EXPECT_EQ (actions, 1);
}

// As in the other fixture, the counter comes before the view, so the view, with the callback that
// refers to the counter, is destroyed first.
struct UpdateFixture : ::testing::Test
{
    int actions = 0;
    std::unique_ptr<UpdateView> view = std::make_unique<UpdateView> ([this] { ++actions; });
};

// The rows (0 to 140) and the title, spinner and subtitle share the same area. That works because
// the info page shows the rows and hides the others, and the update page does the reverse. The
// spinner's y is 40 + (107 - 48) / 2 = 69, with the half cut off.
TEST_F (UpdateFixture, LayoutAt295PixelsWide)
{
    view->setSize (295, 310);
    EXPECT_EQ (view->getRow (0).getBounds(), Rect (0, 0, 295, 70));
    EXPECT_EQ (view->getRow (1).getBounds(), Rect (0, 70, 295, 70));
    EXPECT_EQ (view->getActionButton().getBounds(), Rect (0, 240, 295, 40));
    EXPECT_EQ (view->getTitleLabel().getBounds(), Rect (0, 0, 295, 40));
    // The spinner's slot is (0, 40, 295, 107); the spinner is 48 x 48 in its middle.
    EXPECT_EQ (view->getSpinner().getBounds(), Rect (123, 69, 48, 48));
    // Starts where the spinner's slot ends, 40 + 107 = 147, and fills the rest down to the button:
    // 147 + 93 = 240.
    EXPECT_EQ (view->getSubtitleLabel().getBounds(), Rect (0, 147, 295, 93));

    // Inside a row: caption, value and the line below them.
    const auto& row = view->getRow (1);
    // These bounds are relative to the row, not to the view, so they start at 0 although the row
    // itself lies at y 70.
    EXPECT_EQ (row.getTypeLabel().getBounds(), Rect (0, 0, 295, 20));
    EXPECT_EQ (row.getContentLabel().getBounds(), Rect (0, 25, 295, 25));
}

// The line must be exactly one pixel high and half transparent (128 of 255). The clear pixels
// above and below it rule out a thicker line or one blurred across two rows of pixels.
TEST_F (UpdateFixture, RowDrawsItsSplitterLineAtFiftyFive)
{
    DeviceInfoEditView row ("Device");
    row.setSize (100, 70);
    const auto image = ui_testing::render (row);
    EXPECT_EQ (image.getPixelAt (50, 55).getAlpha(), 128);
    EXPECT_EQ (image.getPixelAt (50, 56).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 54).getAlpha(), 0);
}

// No page call and no modelNow here: the constructor alone has to produce these texts, with the
// general name "Korvan" in place of a model.
TEST_F (UpdateFixture, StartsAsAnInfoPageWithPlaceholders)
{
    EXPECT_EQ (view->getRow (0).getTypeLabel().getText(), "Device");
    EXPECT_EQ (view->getRow (0).getContentLabel().getText(), "Korvan");
    EXPECT_EQ (view->getRow (1).getTypeLabel().getText(), "Version to install");
    EXPECT_EQ (view->getRow (1).getContentLabel().getText(), "(unknown)");
    EXPECT_EQ (view->getActionButton().getButtonText(), "...");
    EXPECT_FALSE (view->getTitleLabel().isVisible());
    EXPECT_FALSE (view->getSpinner().isVisible());
}

TEST_F (UpdateFixture, InfoPageNamesTheModelKnownNow)
{
    // Set before showInfoPage, which is the call that fills the device row.
    view->modelNow = [] { return &product::getLumetCorvoConfig(); };
    view->showInfoPage ("1.2.3, build 9", "Update Firmware");
    EXPECT_EQ (view->getRow (0).getContentLabel().getText(), "Lumet CORVO");
    EXPECT_EQ (view->getRow (1).getContentLabel().getText(), "1.2.3, build 9");
    EXPECT_EQ (view->getActionButton().getButtonText(), "Update Firmware");
    EXPECT_TRUE (view->getActionButton().isEnabled());
    view->getActionButton().onClick();
    EXPECT_EQ (actions, 1);
}

TEST_F (UpdateFixture, UpdatePageDisablesTheButtonAndShowsTheSpinner)
{
    const ui_testing::ScopedOnDesktop window (*view);
    view->showUpdatePage ("Updating the firmware ...", "Please do not disconnect.");
    EXPECT_FALSE (view->getRow (0).isVisible());
    EXPECT_FALSE (view->getRow (1).isVisible());
    EXPECT_TRUE (view->getTitleLabel().isVisible());
    EXPECT_TRUE (view->getSubtitleLabel().isVisible());
    EXPECT_TRUE (view->getSpinner().isTurning());
    EXPECT_TRUE (view->getActionButton().isVisible());
    EXPECT_FALSE (view->getActionButton().isEnabled());
    EXPECT_EQ (view->getActionButton().getButtonText(), "Updating");

    // Back on the same view, so anything the update page left behind would show, above all the
    // disabled button.
    view->showInfoPage ("2.0", "Update Firmware");
    EXPECT_FALSE (view->getSpinner().isVisible());
    EXPECT_FALSE (view->getSubtitleLabel().isVisible());
    EXPECT_TRUE (view->getActionButton().isEnabled());
}

TEST_F (UpdateFixture, ProgressTextsAndOneInfoLineEach)
{
    // Opened before the page call: as the captured Info lines are compared as a whole,
    // showUpdatePage must not add one of its own.
    const testing_support::ScopedLogCapture log;
    view->showUpdatePage ("Updating the firmware ...", "Keep it plugged in.");

    // The order matters, as all cases run on one view. After 0, the -1 has to take the figure away
    // again; 150 shows that a figure above 100 is not cut down to 100.
    const struct
    {
        int percent;
        const char* shown;
    } cases[] = {{0, "Keep it plugged in.  0%"},
                 {-1, "Keep it plugged in."},
                 {150, "Keep it plugged in.  150%"},
                 {42, "Keep it plugged in.  42%"},
                 {43, "Keep it plugged in.  43%"}};

    std::vector<std::string> expectedLines;
    for (const auto& c : cases)
    {
        // Each text has to be built from the page's own subtitle, not from what the label shows;
        // otherwise 43 would be appended to the 42 before it.
        view->setProgressPercent (c.percent);
        EXPECT_EQ (view->getSubtitleLabel().getText(), c.shown) << c.percent;
        expectedLines.push_back ("setProgressPercent pct=" + std::to_string (c.percent) + " subtitle='" + c.shown +
                                 "'");
    }
    EXPECT_EQ (log.messages (orn::log::Info), expectedLines);

    // A new update page drops the old figure.
    view->showUpdatePage ("Updating the Wireless Module ...", "Other text");
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Other text");
    view->setProgressPercent (5);
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Other text  5%");
}

TEST_F (UpdateFixture, ANoteStaysBelowTheFigureUntilTheNextUpdatePage)
{
    view->showUpdatePage ("Updating the Wireless Module ...", "Keep it plugged in.");
    view->setProgressPercent (42);
    view->setProgressNote ("Trying again ...");
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Keep it plugged in.  42%\nTrying again ...");
    view->setProgressPercent (43);
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Keep it plugged in.  43%\nTrying again ...");
    // An empty note takes its line break with it, while the figure stays.
    view->setProgressNote ({});
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Keep it plugged in.  43%");

    view->setProgressNote ("Trying again ...");
    // The new page has to drop both the figure and the note. The note set next then shows that the
    // 43% is really gone and not just hidden: "Other text" is followed directly by the new line.
    view->showUpdatePage ("Updating the firmware ...", "Other text");
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Other text");
    view->setProgressNote ("Once more");
    EXPECT_EQ (view->getSubtitleLabel().getText(), "Other text\nOnce more");
}

} // namespace
