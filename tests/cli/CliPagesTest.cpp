#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "RunContext.h"
#include "cli/CliPages.h"
#include "state/Engine.h"
#include "state/State.h"

namespace
{

/** An engine that counts the presses it is given and holds what is to run on the message thread until the test
    lets it run, as the message loop would after the state's enter() has returned. */
class RecordingEngine final : public Engine
{
public:
    explicit RecordingEngine (Pages& shown) : shownOn (shown) {}

    Pages& pages() override { return shownOn; }
    RunContext& context() override { return run; }
    void triggerWith (std::unique_ptr<Event> event) override
    {
        if (dynamic_cast<ButtonClicked*> (event.get()) != nullptr)
            ++presses;
    }
    void addTask (std::function<void()>) override {}
    void onMessageThread (std::function<void()> fn) override { later.push_back (std::move (fn)); }
    void guardWrites() override {}
    void endWrites() override {}
    bool writesGuarded() const override { return false; }

    /** Runs what was posted, as the message loop does once the current enter() has returned. */
    void drain()
    {
        auto posted = std::move (later);
        later.clear();
        for (auto& fn : posted)
            fn();
    }

    int presses = 0;

private:
    Pages& shownOn;
    RunContext run;
    std::vector<std::function<void()>> later;
};

struct Fixture
{
    explicit Fixture (cli::CliPages::Settings settings = {}) : pages (out, settings), engine (pages)
    {
        pages.attach (engine);
        pages.onEnded = [this] (int status) { statuses.push_back (status); };
        pages.awaitLine = [this] { ++linesAwaited; };
    }

    std::ostringstream out;
    cli::CliPages pages;
    RecordingEngine engine;
    std::vector<int> statuses;
    int linesAwaited = 0;
};

using Status = Pages::ImageStatus;

TEST (CliPages, APagesButtonStepsByItselfOncePerPageUnlessTheRunEndsThere)
{
    Fixture f;
    // The connect page, shown again with the model's name before its step: one press.
    f.pages.showStartPage (Status::Connect, "", "Connect the device", "Next");
    f.pages.showStartPage (Status::Connect, "", "Connect the Korvan 50", "Next");
    f.engine.drain();
    EXPECT_EQ (f.engine.presses, 1);

    // A check page waits for its task; an info page steps on.
    f.pages.showCheckPage ("Checking the Wireless Module ...");
    f.engine.drain();
    EXPECT_EQ (f.engine.presses, 1);
    f.pages.showInfoPage ("2.1.0", "Update Wireless Module");
    f.engine.drain();
    EXPECT_EQ (f.engine.presses, 2);

    // A page replaced before its step came: only the page shown then steps.
    f.pages.showStartPage (Status::Repair, "Update Firmware", "text", "Next");
    f.pages.showCheckPage ("Detecting device ...");
    f.engine.drain();
    EXPECT_EQ (f.engine.presses, 2);

    // The failure page ends the run with its code: no Retry is pressed.
    f.pages.showStartPage (Status::Warning, "Firmware Update Failed", "hint\n\nE006: Failed to update firmware",
                           "Retry");
    f.pages.runEnded ({RunEnd::Kind::Failed, ErrorCode::FirmwareUpdateFailed, "hint"});
    f.engine.drain();
    EXPECT_EQ (f.engine.presses, 2);
    EXPECT_EQ (f.statuses, std::vector<int> ({6}));
    EXPECT_TRUE (f.out.str().ends_with ("\nResult: failed E006 (exit status 6)\n")) << f.out.str();

    // Nothing after the end changes the result.
    f.pages.runEnded ({RunEnd::Kind::Updated, {}, ""});
    EXPECT_EQ (f.statuses, std::vector<int> ({6}));
}

TEST (CliPages, TheButtonSequenceWaitsForEnterOrWithYesGoesOnAtOnce)
{
    for (const bool yes : {false, true})
    {
        SCOPED_TRACE (yes ? "--yes" : "Enter");
        Fixture f ({false, false, yes});
        f.pages.showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold the buttons", "Next");
        f.pages.ownerActionRequested();
        f.engine.drain();
        EXPECT_EQ (f.engine.presses, yes ? 1 : 0);
        EXPECT_EQ (f.linesAwaited, yes ? 0 : 1);
        if (! yes)
        {
            f.pages.lineArrived (false);
            EXPECT_EQ (f.engine.presses, 1);
            f.pages.lineArrived (false); // a second Enter on the same page does nothing
            EXPECT_EQ (f.engine.presses, 1);
        }
        f.engine.drain();
        EXPECT_EQ (f.engine.presses, 1);
    }
}

TEST (CliPages, JsonLinesAndTheProgressOfEachWrite)
{
    Fixture f ({true, true, false}); // into a terminal: JSON all the same, one object per line
    f.pages.showInfoPage ("1.3.0", "Update Firmware");
    f.pages.writeStarting (Pages::Write::Firmware);
    f.pages.showUpdatePage ("Updating the firmware ...", "Do not unplug");
    for (const int percent : {0, 0, 7, 7, 100})
        f.pages.setUpdateProgress (percent);
    f.pages.popupMessage ("Failed to \"update\"!", 5000);
    f.pages.runEnded ({RunEnd::Kind::Updated, {}, "Firmware updated."});
    EXPECT_EQ (f.out.str(), R"({"event":"page","kind":"info","title":"","text":"","version":"1.3.0"}
{"event":"page","kind":"update","title":"Updating the firmware ...","text":"Do not unplug"}
{"event":"progress","step":"firmware","percent":0}
{"event":"progress","step":"firmware","percent":7}
{"event":"progress","step":"firmware","percent":100}
{"event":"message","text":"Failed to \"update\"!"}
{"event":"result","status":0,"outcome":"updated","code":null,"hint":"Firmware updated."}
)");
}

TEST (CliPages, ASignalAlreadyArrivedOutranksThePageTheStoppedWriteEndsOn)
{
    Fixture f ({true, false, false});
    bool signalled = false;
    f.pages.interruptPending = [&] { return signalled; };
    signalled = true;
    f.pages.runEnded ({RunEnd::Kind::Failed, ErrorCode::WirelessModuleUpdateFailed, "esptool ended"});
    EXPECT_TRUE (f.statuses.empty());
    EXPECT_EQ (f.pages.interrupted (2), 130);
    EXPECT_EQ (f.statuses, std::vector<int> ({130}));
    EXPECT_EQ (f.out.str(),
               "{\"event\":\"result\",\"status\":130,\"outcome\":\"interrupted\",\"code\":null,\"hint\":\"\"}\n");
}

} // namespace
