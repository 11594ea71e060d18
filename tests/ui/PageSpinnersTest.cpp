/*
 * Checks which of the host's two spinners turns after a sequence of page changes. Each table row
 * names the page operations to run and the expected state of the preparation and update spinners.
 * The test builds a fresh host per row, puts it on the desktop, runs the operations in order, and
 * only then reads both spinners.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "MainComponent.h"
#include "state/State.h"
#include "ui/UiTestSupport.h"

namespace
{

using Status = MainComponent::ImageStatus;

/** A first state that shows nothing. */
class QuietState final : public CloneableState<QuietState>
{
public:
    using CloneableState::CloneableState;
    void enter() const override {}
    // No event yields a next state, so this state never brings up a page that could disturb a
    // row's sequence.
    std::unique_ptr<State> transition (const Event&) const override { return nullptr; }
};

using PageOperation = std::function<void (MainComponent&)>;

const PageOperation check = [] (MainComponent& h) { h.showCheckPage ("Checking the Wireless Module ..."); };
const PageOperation info = [] (MainComponent& h) { h.showInfoPage ("2.0.7", "Update Wireless Module"); };
const PageOperation update = [] (MainComponent& h)
{ h.showUpdatePage ("Updating the firmware ...", "Please do not disconnect."); };
const PageOperation finish = [] (MainComponent& h)
{ h.showStartPage (Status::Ok, "Firmware Updated", "The firmware is up to date.", "Done"); };
const PageOperation failure = [] (MainComponent& h)
{ h.showStartPage (Status::Warning, "Update Failed", "Please try again.", "Try Again"); };

// Only the spinner of the page on screen turns: a page view hidden with its spinner still visible inside it
// stops its spinner too.
TEST (PageSpinners, OnlyTheSpinnerOfThePageOnScreenTurns)
{
    // Single-page rows show that a spinner starts at all; the pairs show that leaving its page
    // stops it. For "check, update" the expected pair is false, true: the first spinner has to
    // stop while the second starts.
    const struct
    {
        const char* sequence;
        std::vector<PageOperation> pages;
        bool preparationTurns, updateTurns;
    } cases[] = {
        {"check", {check}, true, false},
        {"update", {update}, false, true},
        {"update, finish", {update, finish}, false, false},
        {"check, info", {check, info}, false, false},
        {"check, update", {check, update}, false, true},
        {"update, failure", {update, failure}, false, false},
        {"update, check", {update, check}, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sequence);
        // Declared first so that it is destroyed last: the window goes before the host, and the
        // host before the model.
        const ui_testing::ScopedModel model;
        MainComponent host ([] (Engine* h) { return std::make_unique<QuietState> (h); });
        const ui_testing::ScopedOnDesktop window (host);
        for (const auto& show : c.pages)
            show (host);
        EXPECT_EQ (host.getPreparationView().getSpinner().isTurning(), c.preparationTurns);
        EXPECT_EQ (host.getUpdateView().getSpinner().isTurning(), c.updateTurns);
    }
}

} // namespace
