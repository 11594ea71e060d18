#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MainComponent.h"
#include "state/State.h"
#include "ui/UiTestSupport.h"

namespace
{

using Status = MainComponent::ImageStatus;
using Role = juce::AccessibilityRole;

/** A wizard of numbered start pages ("Page 1", "Page 2", ...): each button press moves on by one. */
class NumberedPage final : public CloneableState<NumberedPage>
{
public:
    NumberedPage (Engine* host, int number) : CloneableState (host), n (number) {}

    void enter() const override
    {
        engine->pages().showStartPage (Status::Normal, "Page " + juce::String (n), "text", "Next");
    }

    std::unique_ptr<State> transition (const Event& event) const override
    {
        if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
            return std::make_unique<NumberedPage> (engine, n + 1);
        return nullptr;
    }

private:
    int n;
};

/** The wizard in a window of its own that has the keyboard focus; keys go in through the window, as the system
    delivers them, and are timed by a clock the test sets. */
struct Keyboard : ::testing::Test
{
    ui_testing::ScopedDesktopFocus focus;
    ui_testing::ScopedModel model{&product::getKorvan50Config()};
    std::unique_ptr<MainComponent> host =
        std::make_unique<MainComponent> ([] (Engine* h) { return std::make_unique<NumberedPage> (h, 1); });
    std::optional<ui_testing::ScopedOnDesktop> window;
    std::uint32_t now = 100000;
    std::vector<std::pair<juce::String, bool>> announcements;
    std::vector<juce::String> helpPagesOpened;

    void SetUp() override
    {
        host->keyClock = [this] { return now; };
        host->announce = [this] (const juce::String& text, bool urgent) { announcements.emplace_back (text, urgent); };
        host->getPreparationView().openUrl = [this] (const juce::URL& url)
        { helpPagesOpened.push_back (url.toString (false)); };
        window.emplace (*host);
        // The window becomes the active one: the focus goes to the page, as when the owner clicks into the window.
        ASSERT_TRUE (ui_testing::ScopedDesktopFocus::activate (*host, [this] { return focused() == &actionButton(); }))
            << "the action button did not get the focus when the window did";
    }

    void TearDown() override { window.reset(); }

    juce::Button& actionButton() { return host->getPreparationView().getActionButton(); }
    juce::Button& helpButton() { return host->getPreparationView().getHelpButton(); }
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    /** A key pressed and released; the events then handled, as the message loop does between two key presses. */
    void key (int code, juce::ModifierKeys modifiers = {})
    {
        auto* peer = host->getPeer();
        peer->handleKeyUpOrDown (true);
        peer->handleKeyPress (juce::KeyPress (code, modifiers, 0));
        peer->handleKeyUpOrDown (false);
        host->getEngine().handleUpdateNowIfNeeded();
    }

    /** A key held down: the first call is its press, each further one an auto-repeat. */
    void hold (int code)
    {
        host->getPeer()->handleKeyPress (juce::KeyPress (code));
        host->getEngine().handleUpdateNowIfNeeded();
    }

    void releaseKeys() { host->getPeer()->handleKeyUpOrDown (false); }

    /** Runs the message loop until every message posted so far has been delivered, then handles the events. */
    void drainMessages()
    {
        const auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        ASSERT_TRUE (ui_testing::pumpUntil ([delivered] { return *delivered; }));
        host->getEngine().handleUpdateNowIfNeeded();
    }

    juce::String title() const { return host->getPage().title; }
};

TEST_F (Keyboard, ReturnAndSpacePressTheFocusedActionButtonOncePerPress)
{
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 2");
    EXPECT_EQ (focused(), &actionButton()) << "the new page's action button has the focus";
    now += 1000;
    key (juce::KeyPress::spaceKey);
    EXPECT_EQ (title(), "Page 3");
    now += 1000;
    // Escape, a letter, and Return with Ctrl or Alt held press nothing.
    key (juce::KeyPress::escapeKey);
    key ('n');
    key (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier);
    key (juce::KeyPress::returnKey, juce::ModifierKeys::altModifier);
    drainMessages(); // a button clicked by a key is told so by a message
    EXPECT_EQ (title(), "Page 3");
    EXPECT_TRUE (helpPagesOpened.empty());
}

TEST_F (Keyboard, AQuickSecondPressOrAHeldKeyNeverMovesTwoPages)
{
    // A double Return: the second press comes after the next page is up, within the double-click time.
    key (juce::KeyPress::returnKey);
    now += 120;
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 2");
    // Return then Space, as quick: one press too.
    now += 1000;
    key (juce::KeyPress::returnKey);
    now += 80;
    key (juce::KeyPress::spaceKey);
    EXPECT_EQ (title(), "Page 3");

    // Return held down: it presses once; its auto-repeats, the first after the keyboard's repeat delay, do not act
    // on the page that follows, however long.
    now += 1000;
    hold (juce::KeyPress::returnKey);
    now += 600;
    hold (juce::KeyPress::returnKey);
    for (int repeat = 0; repeat < 40; ++repeat)
    {
        now += 30;
        hold (juce::KeyPress::returnKey);
    }
    EXPECT_EQ (title(), "Page 4");
    releaseKeys();
    now += 1000;
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 5") << "a press after the release acts";

    // Clicked, then pressed on the same page, however far apart: the page's button acts once.
    host->showStartPage (Status::Normal, "Page 5", "text", "Next");
    host->getPreparationView().getActionButton().onClick(); // a mouse click on the page
    now += 1000;
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 6");
}

TEST_F (Keyboard, TabMovesBetweenThePageButtonsAndReturnPressesTheFocusedOne)
{
    EXPECT_FALSE (host->isFocusOutlineShown()) << "no outline until the keyboard moves the focus";
    key (juce::KeyPress::tabKey);
    EXPECT_EQ (focused(), &helpButton());
    EXPECT_TRUE (host->isFocusOutlineShown());
    key (juce::KeyPress::tabKey);
    EXPECT_EQ (focused(), &actionButton()) << "Tab wraps round the page's two buttons";
    key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focused(), &helpButton());

    // Return on "Help Center" opens the help page and leaves the wizard where it is.
    key (juce::KeyPress::returnKey);
    ASSERT_TRUE (ui_testing::pumpUntil ([this] { return ! helpPagesOpened.empty(); }));
    EXPECT_EQ (helpPagesOpened, std::vector<juce::String>{juce::String (product::getKorvan50Config().helpUrl)});
    EXPECT_EQ (title(), "Page 1");

    // A held key on the help button opens it once.
    now += 1000;
    hold (juce::KeyPress::spaceKey);
    now += 30;
    hold (juce::KeyPress::spaceKey);
    releaseKeys();
    ASSERT_TRUE (ui_testing::pumpUntil ([this] { return helpPagesOpened.size() == 2; }));

    // Back on the action button, Tab then Return moves on; the next page's action button has the focus again.
    now += 1000;
    key (juce::KeyPress::tabKey);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 2");
    EXPECT_EQ (focused(), &actionButton());
    ui_testing::pump (50);
    EXPECT_EQ (helpPagesOpened.size(), 2u);

    // The mouse put to use hides the outline.
    ui_testing::clickAt (*host, {5, 5});
    EXPECT_FALSE (host->isFocusOutlineShown());
}

TEST_F (Keyboard, PagesWithoutAButtonToPressTakeNoKey)
{
    // A check page: only "Help Center", which the focus does not land on by itself.
    host->showCheckPage ("Checking the Wireless Module ...");
    EXPECT_EQ (focused(), host.get());
    EXPECT_EQ (host->getPageButtons(), std::vector<juce::Button*>{&helpButton()});
    key (juce::KeyPress::returnKey);
    now += 1000;
    key (juce::KeyPress::spaceKey);
    EXPECT_TRUE (helpPagesOpened.empty());
    EXPECT_EQ (host->getPage().kind, MainComponent::Page::Kind::Check);

    // An update page: its button is disabled while the tool runs.
    host->showUpdatePage ("Updating the firmware ...", "Do not disconnect.");
    EXPECT_EQ (focused(), host.get());
    EXPECT_TRUE (host->getPageButtons().empty());
    now += 1000;
    key (juce::KeyPress::returnKey);
    key (juce::KeyPress::tabKey);
    EXPECT_EQ (host->getPage().kind, MainComponent::Page::Kind::Update);

    // The info page after it: its own button has the focus and takes the press.
    host->showInfoPage ("1.3.0", "Update Firmware");
    EXPECT_EQ (focused(), &host->getUpdateView().getActionButton());
    now += 1000;
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (title(), "Page 2") << "the press moved the wizard on";
}

TEST (KeyboardInAWindow, KeysReachThePageWhileNothingInTheWindowHasTheFocus)
{
    // As in the application: the page in a window, which gets the keys while nothing in it has the focus (it has
    // just become the active window).
    const ui_testing::ScopedModel model;
    juce::Component window;
    window.setSize (375, 667);
    auto host = std::make_unique<MainComponent> ([] (Engine* h) { return std::make_unique<NumberedPage> (h, 1); });
    window.addAndMakeVisible (*host);
    const ui_testing::ScopedOnDesktop onDesktop (window);
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_EQ (host->getPage().title, "Page 2");

    // Moved to another window, the page leaves the first one alone.
    juce::Component other;
    other.setSize (375, 667);
    other.addAndMakeVisible (*host);
    const ui_testing::ScopedOnDesktop otherOnDesktop (other);
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_EQ (host->getPage().title, "Page 2");
    host.reset();
    other.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)); // no listener of the page left
}

/** One element of what a screen reader sees: the role, the title, and a value where the element has one of its
    own (a progress bar's percentage, a device row's value). */
struct Element
{
    Role role;
    juce::String title;
    juce::String value;

    bool operator== (const Element& other) const
    {
        return role == other.role && title == other.title && value == other.value;
    }
};

std::ostream& operator<< (std::ostream& out, const Element& e)
{
    return out << "{role " << static_cast<int> (e.role) << ", \"" << e.title << "\", \"" << e.value << "\"}";
}

/** The elements of the window's accessibility tree, in reading order. */
std::vector<Element> elements (MainComponent& host)
{
    std::vector<Element> found;
    const std::function<void (const juce::AccessibilityHandler&)> walk = [&] (const juce::AccessibilityHandler& at)
    {
        for (const auto* child : at.getChildren())
        {
            juce::String value;
            if (const auto* v = child->getValueInterface(); v != nullptr && child->getRole() != Role::label)
                value = child->getRole() == Role::progressBar ? juce::String (v->getCurrentValue())
                                                              : v->getCurrentValueAsString();
            found.push_back ({child->getRole(), child->getTitle(), value});
            walk (*child);
        }
    };
    walk (*host.getAccessibilityHandler());
    return found;
}

TEST_F (Keyboard, EveryPageKindReadsAsItsOwnTextsAndIsAnnounced)
{
    const juce::String failureBody = "Make sure the cable is connected.\n\nE006: Failed to update the firmware";
    struct Case
    {
        const char* kind;
        std::function<void()> show;
        std::vector<Element> tree;
        juce::String announced;
        bool urgent = false;
    };
    const Element help{Role::button, "Help Center", ""};
    const std::vector<Case> cases{
        {"start",
         [&] { host->showStartPage (Status::Connect, "", "Connect your device.", "Next"); },
         {{Role::label, "Connect your device.", ""}, {Role::button, "Next", ""}, help},
         "Connect your device."},
        {"check",
         [&] { host->showCheckPage ("Checking the Wireless Module ..."); },
         {{Role::label, "Checking the Wireless Module ...", ""}, help},
         "Checking the Wireless Module ..."},
        {"info",
         [&] { host->showInfoPage ("2.1.4", "Update Wireless Module"); },
         {{Role::staticText, "Device", "Korvan 50"},
          {Role::staticText, "Version to install", "2.1.4"},
          {Role::button, "Update Wireless Module", ""}},
         "Device\nKorvan 50\nVersion to install\n2.1.4"},
        {"update",
         [&]
         {
             host->showUpdatePage ("Updating the firmware ...", "Do not disconnect.");
             host->setUpdateProgress (42);
         },
         // The disabled "Updating" button is not offered.
         {{Role::label, "Updating the firmware ...", ""}, {Role::progressBar, "Updating the firmware ...", "42"}},
         "Updating the firmware ...\nDo not disconnect."},
        {"failure",
         [&] { host->showStartPage (Status::Warning, "Firmware Update Failed", failureBody, "Retry"); },
         {{Role::label, "Firmware Update Failed", ""},
          {Role::label, failureBody, ""},
          {Role::button, "Retry", ""},
          help},
         "Firmware Update Failed\n" + failureBody,
         true},
        {"finish",
         [&] { host->showStartPage (Status::Ok, "Firmware Updated", "Press \"Quit\" to exit.", "Quit"); },
         {{Role::label, "Firmware Updated", ""},
          {Role::label, "Press \"Quit\" to exit.", ""},
          {Role::button, "Quit", ""},
          help},
         "Firmware Updated\nPress \"Quit\" to exit."},
    };
    for (const auto& c : cases)
    {
        announcements.clear();
        c.show();
        EXPECT_EQ (elements (*host), c.tree) << c.kind;
        ASSERT_FALSE (announcements.empty()) << c.kind;
        EXPECT_EQ (announcements.front(), std::make_pair (c.announced, c.urgent)) << c.kind;
    }
}

TEST_F (Keyboard, TheProgressBarFollowsThePercentageAndAToastIsAnnounced)
{
    host->showUpdatePage ("Updating the Wireless Module ...", "Do not disconnect.");
    const auto progress = [this]() -> const juce::AccessibilityHandler*
    {
        for (const auto* element : host->getAccessibilityHandler()->getChildren())
            if (element->getRole() == Role::progressBar)
                return element;
        return nullptr;
    };
    ASSERT_NE (progress(), nullptr);
    EXPECT_EQ (progress()->getValueInterface()->getCurrentValue(), 0.0) << "no figure yet";
    EXPECT_EQ (progress()->getDescription(), "Do not disconnect.");
    for (const int percent : {0, 17, 100})
    {
        host->setUpdateProgress (percent);
        EXPECT_EQ (progress()->getValueInterface()->getCurrentValue(), percent);
        EXPECT_EQ (progress()->getDescription(), "Do not disconnect.  " + juce::String (percent) + "%");
    }
    const auto range = progress()->getValueInterface()->getRange();
    EXPECT_EQ (range.getMinimumValue(), 0.0);
    EXPECT_EQ (range.getMaximumValue(), 100.0);

    announcements.clear();
    host->popupMessage ("Failed to update firmware!", 5000);
    EXPECT_EQ (announcements, (std::vector<std::pair<juce::String, bool>>{{"Failed to update firmware!", false}}));
}

} // namespace
