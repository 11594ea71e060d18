#include "flow/FlowFixture.h"

#include "state/PowerStates.h"

// The window's close request (MainComponent::requestClose, which the main window's close button and a window
// manager's close reach): at once outside a write; during a write a question first, whose default keeps the write
// going.

namespace flow_test
{

namespace
{

struct ImmediateCase
{
    const char* name;
    MainComponent::StateFactory state;
};

void PrintTo (const ImmediateCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseOutsideAWrite : public FlowTest, public ::testing::WithParamInterface<ImmediateCase>
{
};

class CloseDuringAWrite : public FlowTest
{
protected:
    /** Starts the module write with a flashing program that does not end, and asks to close. */
    ::testing::AssertionResult closeDuringTheWrite()
    {
        scenario.write ("step-ms=1\nesptool=hang\n");
        startModel = &product::getKorvan50Config();
        plug (Model::korvan50);
        start ([] (Engine* h) { return std::make_unique<UpdateCoreState> (h, "2.1.4"); });
        if (! waitUntil ([&] { return loggedSomewhere (" write_flash "); }))
            return ::testing::AssertionFailure() << "the write did not start";
        host->requestClose();
        return question() != nullptr ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no question";
    }

    juce::AlertWindow* question() const { return host->getCloseQuestion(); }

    /** The question's buttons, in their order. */
    std::vector<juce::TextButton*> buttons() const
    {
        std::vector<juce::TextButton*> found;
        for (auto* child : question()->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                found.push_back (button);
        return found;
    }

    /** A key pressed in the question's window, as the keyboard delivers it. */
    ::testing::AssertionResult pressKey (int keyCode)
    {
        auto* peer = question() != nullptr ? question()->getPeer() : nullptr;
        if (peer == nullptr)
            return ::testing::AssertionFailure() << "the question is not on the desktop";
        peer->handleKeyPress (juce::KeyPress (keyCode));
        return ::testing::AssertionSuccess();
    }

    bool answered()
    {
        return waitUntil ([&] { return question() == nullptr; });
    }

    /** Whether the write goes on: its page is shown and esptool still runs. */
    bool writing() const { return page().kind == Page::Kind::Update && ! childProcesses().empty(); }
};

} // namespace

TEST_P (CloseOutsideAWrite, ClosesAtOnce)
{
    plug (Model::korvan50);
    start (GetParam().state);
    ASSERT_TRUE (waitUntil ([&] { return page().kind != Page::Kind::None && page().kind != Page::Kind::Check; }));
    host->requestClose();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (host->getCloseQuestion(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (
    Flow, CloseOutsideAWrite,
    ::testing::Values (
        ImmediateCase{"ConnectPage", [] (Engine* h) { return std::make_unique<StartUpdateCoreState> (h); }},
        ImmediateCase{"InfoPage", [] (Engine* h) { return std::make_unique<WaitUpdateCoreState> (h, "2.1.4"); }},
        ImmediateCase{"BetweenTheWrites", [] (Engine* h) { return std::make_unique<StartUpdateFwState> (h); }},
        ImmediateCase{
            "ChargerPage", [] (Engine* h)
            { return std::make_unique<ChargerNeededState> (h, std::make_unique<UpdateCoreState> (h, "2.1.4"), 5.0); }},
        ImmediateCase{"FinishPage", [] (Engine* h) { return std::make_unique<FinishState> (h); }}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CloseDuringAWrite, AsksWithKeepUpdatingAsTheDefault)
{
    ASSERT_TRUE (closeDuringTheWrite());
    EXPECT_EQ (question()->getName(), "Update in Progress");
    // What a screen reader reads: the title, then the message.
    EXPECT_EQ (question()->getDescription(), "Update in Progress. An update is in progress. Closing now can leave your "
                                             "device unusable until you run the update again.");
    const auto shown = buttons();
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (shown[0]->getButtonText(), "Keep updating");
    EXPECT_EQ (shown[1]->getButtonText(), "Close anyway");
    EXPECT_EQ (quits, 0);

    // Return (the default) and Escape keep the write going; a close request while asking asks nothing more.
    for (const int key : {juce::KeyPress::returnKey, juce::KeyPress::escapeKey})
    {
        host->requestClose();
        ASSERT_NE (question(), nullptr);
        ASSERT_TRUE (pressKey (key));
        ASSERT_TRUE (answered()) << key;
        EXPECT_EQ (quits, 0) << key;
        EXPECT_TRUE (writing()) << key;
        host->requestClose();
        ASSERT_NE (question(), nullptr);
    }
}

TEST_F (CloseDuringAWrite, ReturnAnswersTheDefaultWhereverTheFocusIs)
{
    // Focus on no button of the question (the owner clicked beside them): Return still keeps the update going.
    ASSERT_TRUE (closeDuringTheWrite());
    juce::Component::unfocusAllComponents();
    ASSERT_TRUE (pressKey (juce::KeyPress::returnKey));
    ASSERT_TRUE (answered());
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (writing());
}

TEST_F (CloseDuringAWrite, TabThenReturnClosesAnyway)
{
    // The keyboard's way to the other answer: the focus starts on the default, Tab moves it on.
    ASSERT_TRUE (closeDuringTheWrite());
    ASSERT_TRUE (pressKey (juce::KeyPress::tabKey));
    ASSERT_TRUE (pressKey (juce::KeyPress::returnKey));
    ASSERT_TRUE (answered());
    EXPECT_EQ (quits, 1);
}

TEST_F (CloseDuringAWrite, CloseAnywayStopsTheWrite)
{
    ASSERT_TRUE (closeDuringTheWrite());
    const auto shown = buttons();
    ASSERT_EQ (shown.size(), 2u);
    ASSERT_EQ (shown[1]->getButtonText(), "Close anyway");
    shown[1]->triggerClick();
    ASSERT_TRUE (answered());
    EXPECT_EQ (quits, 1);
    // The application's quit destroys the window, as a close outside a write does.
    host.reset();
    EXPECT_EQ (childProcesses(), std::vector<std::string>());
}

} // namespace flow_test
