/*
 * Drives the two closing pages, failure and finish, through a real MainComponent and its engine. A
 * test starts the host with a first state, feeds it events, lets the engine handle them at once
 * and then reads the page shown and the number of quits. CountingState stands in for the step that
 * a retry goes back to, and records each entry in a vector owned by the test.
 */
#include <gtest/gtest.h>

#include "MainComponent.h"
#include "Transcript.h"
#include "state/CompleteStates.h"
#include "support/PageTexts.h"

namespace
{

/** A retry target that notes which of its objects were entered: each object, a copy too, has a number of its own
    (an address could be reused by the next object once the first is gone). */
class CountingState final : public CloneableState<CountingState>
{
public:
    CountingState (Engine* host, std::vector<int>& log) : CloneableState (host), entered (&log) {}
    // Leaves number out on purpose: its initializer runs again, so a copy gets a new number while
    // it still writes to the same vector.
    CountingState (const CountingState& other) : CloneableState (other), entered (other.entered) {}
    CountingState& operator= (const CountingState&) = delete;

    void enter() const override
    {
        // The method is const, so the record goes through the pointer. The vector must outlive the
        // host and its states.
        entered->push_back (number);
        engine->pages().showStartPage (MainComponent::ImageStatus::Normal, "retried", "", "Next");
    }

    // A TaskFinished leads to another failure page whatever its result says; other events bring no
    // new state. That page holds a copy of this object, so a second retry starts from a different
    // object than the first.
    std::unique_ptr<State> transition (const Event& event) const override
    {
        if (dynamic_cast<const TaskFinished*> (&event) == nullptr)
            return nullptr;
        // Fail again with the same kind of page.
        return std::make_unique<FailureState> (engine, std::make_unique<CountingState> (*this),
                                               ErrorCode::DeviceNotDetected, testing_support::kConnectHint);
    }

private:
    static int nextNumber()
    {
        // Shared by all objects for the whole test program, so numbers are compared with each
        // other and not with fixed values.
        static int count = 0;
        return ++count;
    }

    std::vector<int>* entered;
    const int number = nextNumber();
};

class CompletionStates : public ::testing::Test
{
protected:
    // The new host is built before the old one is destroyed, as the assignment comes last. onQuit
    // is attached after construction, so a quit during the first state's entry would not be
    // counted. A second start in one test keeps the earlier count.
    template <typename Make> void start (Make make)
    {
        host = std::make_unique<MainComponent> (make);
        host->onQuit = [this] { ++quits; };
    }

    void press()
    {
        host->getEngine().triggerWith (std::make_unique<ButtonClicked>());
        // Handles the queued event within this call, so the checks that follow need no running
        // message loop.
        host->getEngine().handleUpdateNowIfNeeded();
    }

    std::unique_ptr<MainComponent> host;
    int quits = 0;
};

TEST_F (CompletionStates, ErrorCodesAndBodies)
{
    struct Case
    {
        int value;
        std::string hint;
        std::string body;
    };
    const std::string sentence = std::string (testing_support::kTrySentence) + "\n\n";
    // A body is the hint with an empty line after it, if there is one, then the general sentence,
    // then the code. Printed numbers are one above the enum value: 5 with the hint "Busy" gives
    // "Busy", the sentence and E006. Values outside the enum, here 9 and -1, give E000.
    const std::vector<Case> cases{
        {0, "", sentence + "E001: Cannot detect wireless module"},
        {1, testing_support::kConnectHint,
         std::string (testing_support::kConnectHint) + "\n\n" + sentence + "E002: Cannot detect the device via USB"},
        {2, "", sentence + "E003: Failed to update wireless module"},
        {3, "", sentence + "E004: Failed to install USB driver"},
        {4, "", sentence + "E005: Cannot detect DFU device"},
        {5, "Busy", "Busy\n\n" + sentence + "E006: Failed to update firmware"},
        {6, "",
         sentence + "E007: Device firmware is newer than this updater. Please download the latest Firmware Updater"},
        {7, testing_support::kReinstallHint,
         std::string (testing_support::kReinstallHint) + "\n\n" + sentence + "E008: The updater's files are damaged"},
        {8, "Old esptool.", "Old esptool.\n\n" + sentence + "E009: Cannot use esptool"},
        {9, "", sentence + "E000: Unknown error"},
        {-1, "", sentence + "E000: Unknown error"},
    };
    for (const auto& c : cases)
    {
        // The body depends on neither the engine nor a retry state, so both may be null as long as
        // the state is not entered.
        const FailureState state (nullptr, nullptr, static_cast<ErrorCode> (c.value), c.hint);
        EXPECT_EQ (state.getBody(), c.body) << c.value;
    }
}

TEST_F (CompletionStates, QuitOnlyFailurePageQuitsAndEntersNothing)
{
    // Without a retry state there is nothing to go back to, and the button quits instead.
    start ([] (Engine* h)
           { return std::make_unique<FailureState> (h, nullptr, ErrorCode::FirmwareNewerThanUpdater, ""); });
    const auto page = host->getPage();
    EXPECT_EQ (page.title, "Firmware Update Failed");
    EXPECT_EQ (page.buttonText, "Quit");
    EXPECT_EQ (page.imageStatus, MainComponent::ImageStatus::Warning);
    EXPECT_TRUE (page.text.startsWith ("Please try again."));

    press();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (host->getPage().title, "Firmware Update Failed");
}

TEST_F (CompletionStates, EachRetryEntersAFreshCloneOfTheRetryState)
{
    std::vector<int> entered;
    start (
        [&] (Engine* h)
        {
            return std::make_unique<FailureState> (h, std::make_unique<CountingState> (h, entered),
                                                   ErrorCode::DeviceNotDetected, testing_support::kConnectHint);
        });
    EXPECT_EQ (host->getPage().buttonText, "Retry");

    press(); // Retry: a clone of the held state
    ASSERT_EQ (entered.size(), 1u);
    EXPECT_EQ (host->getPage().title, "retried");

    // The retried state is current now, and it answers this event with a failure page of its own.
    host->getEngine().triggerWith (std::make_unique<TaskFinished> (false)); // fails again: a second failure page
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_TRUE (host->getPage().text.endsWith ("E002: Cannot detect the device via USB"));

    press();
    // Stops the test before the indexing below if an entry is missing.
    ASSERT_EQ (entered.size(), 2u);
    // Different numbers prove that two objects were entered, not one object twice.
    EXPECT_NE (entered[0], entered[1]);
    EXPECT_EQ (quits, 0);
}

TEST_F (CompletionStates, FinishPageQuitsAndLaterEventsReachNoOtherState)
{
    start ([] (Engine* h) { return std::make_unique<FinishState> (h); });
    EXPECT_EQ (host->getPage().title, "Firmware Updated");
    EXPECT_EQ (host->getPage().imageStatus, MainComponent::ImageStatus::Ok);

    // All three events are queued before any is handled. The count is checked as at least one,
    // since the second click may ask to quit again; what matters is that the page stays.
    host->getEngine().triggerWith (std::make_unique<ButtonClicked>());
    host->getEngine().triggerWith (std::make_unique<TaskFinished> (true));
    host->getEngine().triggerWith (std::make_unique<ButtonClicked>());
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_GE (quits, 1);
    EXPECT_EQ (host->getPage().title, "Firmware Updated");
}

TEST_F (CompletionStates, FinishAndFailurePagesNameTheLogFileOnlyWhenItIsNotTheUsualOne)
{
    struct Case
    {
        const char* what;
        const char* file; // null: standard error only
        bool usual;
        std::string note; // what both pages end with after an empty line; empty: nothing added
    };
    const std::vector<Case> cases{
        {"usual file", "/home/o/Documents/Tessaline/korvan-updater.log", true, ""},
        {"fallback file", "/home/o/.local/state/korvan-firmware-updater/korvan-updater.log", false,
         "The log of this run is in /home/o/.local/state/korvan-firmware-updater/korvan-updater.log."},
        {"standard error only", nullptr, false,
         "No log file could be written on this computer: the log of this run went to the terminal only."},
    };
    // The place is shared by the whole program, so it is put back at the end for the tests that
    // follow.
    const auto before = transcript::getPlace();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        transcript::Place place;
        if (c.file != nullptr)
            place.file = c.file;
        place.usual = c.usual;
        // Set before the pages start, so that it is in force when they make their texts.
        transcript::setPlace (place);
        const std::string ending = c.note.empty() ? "" : "\n\n" + c.note;

        start ([] (Engine* h)
               { return std::make_unique<FailureState> (h, nullptr, ErrorCode::FirmwareUpdateFailed, ""); });
        // The checks in this loop are EXPECT, which go on after a failure; an ASSERT would leave
        // the test before the place is restored.
        EXPECT_EQ (host->getPage().text.toStdString(),
                   std::string (testing_support::kTrySentence) + "\n\nE006: Failed to update firmware" + ending);

        start ([] (Engine* h) { return std::make_unique<FinishState> (h, "1.3.0"); });
        EXPECT_EQ (host->getPage().text.toStdString(),
                   "Firmware updated to version 1.3.0. You can now unplug the USB-C cable, then press \"Quit\" to "
                   "exit." +
                       ending);
    }
    transcript::setPlace (before);
}

} // namespace
