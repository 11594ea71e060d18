/*
 * Exercises MainComponent as a whole: its layout, the picture each page shows, the identification
 * of the connected model and the events its buttons post. The model in use is the global
 * product::detail::g_detectedConfig, which the tests store themselves or let a detection with fake
 * USB look-ups fill in. A new model first changes the loaded pictures, and the screen follows only
 * when the next page is shown. The worker tests hold a look-up back, change something meanwhile,
 * release it and then run the message loop, since the answer is delivered there.
 */
#include <map>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "MainComponent.h"
#include "state/State.h"
#include "ui/UiTestSupport.h"

namespace
{

using ui_testing::samePixels;
using ui_testing::ScopedModel;
using Status = MainComponent::ImageStatus;
using Rect = juce::Rectangle<int>;

/** A first state that shows nothing and counts the button presses it is offered. */
class CountingState final : public CloneableState<CountingState>
{
public:
    // Keeps the counter's address, so the int must outlive the component that runs this state.
    CountingState (Engine* host, int& presses) : CloneableState (host), count (&presses) {}
    void enter() const override {}
    std::unique_ptr<State> transition (const Event& event) const override
    {
        if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
            ++*count;
        // No next state: the engine stays here, so later presses are counted as well.
        return nullptr;
    }

private:
    // A pointer, so that the const transition() can still change the int it points to.
    int* count;
};

// Each test gets a fresh component that starts in a CountingState. The order of the members
// matters: model and presses are declared before host, so they exist when its first state is made
// and until the component is gone.
struct MainScreen : ::testing::Test
{
    ScopedModel model;
    int presses = 0;
    std::unique_ptr<MainComponent> host =
        std::make_unique<MainComponent> ([this] (Engine* h) { return std::make_unique<CountingState> (h, presses); });

    /** The picture as the repository holds it, decoded from its file: independent of how the program embeds and
        loads its pictures. */
    static juce::Image picture (const std::string& prefix, Status status)
    {
        static const std::map<Status, const char*> suffixes{{Status::Normal, "normal"},
                                                            {Status::Repair, "repair"},
                                                            {Status::Ok, "ok"},
                                                            {Status::Warning, "warning"},
                                                            {Status::Connect, "connect"}};
        const auto file = juce::File (KORVAN_RESOURCE_IMAGES_DIR)
                              .getChildFile (juce::String (prefix) + "_" + suffixes.at (status) + ".png");
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** The connect page's picture before a model is known, made here from the files: a 590 x 590 grid of the four
        families' connect pictures, each scaled to half size in its 295 x 295 cell. */
    static juce::Image compositeConnectPicture()
    {
        juce::Image composite (juce::Image::ARGB, 590, 590, true);
        juce::Graphics g (composite);
        const struct
        {
            const char* prefix;
            int x, y;
        } cells[] = {{"lumet_vanta", 0, 0}, {"lumet_bryn", 295, 0}, {"lumet_corvo", 0, 295}, {"korvan", 295, 295}};
        for (const auto& cell : cells)
            g.drawImage (picture (cell.prefix, Status::Connect), Rect (cell.x, cell.y, 295, 295).toFloat(),
                         juce::RectanglePlacement::centred);
        return composite;
    }
};

/** Records how the USB look-ups were used and answers with fixed results. */
struct FakeUsb
{
    // Left empty, each of these two results means that the look-up found nothing.
    std::optional<std::uint16_t> btPid;
    std::optional<ProductConfig::UsbId> lumetId;
    int btCalls = 0, lumetCalls = 0;
    std::uint16_t askedVid = 0;

    // The look-ups refer to this object, so it must stay alive until the last of them has run.
    MainComponent::UsbModelQueries queries()
    {
        return {[this] (std::uint16_t vid)
                {
                    ++btCalls;
                    askedVid = vid;
                    return btPid;
                },
                [this]
                {
                    ++lumetCalls;
                    return lumetId;
                }};
    }
};

TEST_F (MainScreen, InitialLayoutStacksPictureGapAndPageInA295PixelColumn)
{
    // The column is centred: (375 - 295) / 2 = 40. The picture ends at 50 + 264 = 314, a gap of 22
    // follows, and the page fills the rest, 336 + 331 = 667. The toast covers rows 40 to 119 and
    // so overlaps the picture, which is why it has to be the topmost child.
    EXPECT_EQ (host->getBounds(), Rect (375, 667));
    EXPECT_EQ (host->getProductImageComponent().getBounds(), Rect (40, 50, 295, 264));
    EXPECT_EQ (host->getPreparationView().getBounds(), Rect (40, 336, 295, 331));
    EXPECT_EQ (host->getToast().getBounds(), Rect (40, 40, 295, 80));
    EXPECT_TRUE (host->getPreparationView().isVisible());
    EXPECT_FALSE (host->getUpdateView().isVisible());

    // The toast lies above everything else.
    EXPECT_EQ (host->getIndexOfChildComponent (&host->getToast()), host->getNumChildComponents() - 1);
}

TEST_F (MainScreen, ResizedBelowTheMinimumSnapsBackTo200By400)
{
    host->setSize (150, 300);
    EXPECT_EQ (host->getWidth(), 200);
    EXPECT_EQ (host->getHeight(), 400);

    // Width and height are limited separately: the side that is large enough keeps its value.
    host->setSize (500, 300);
    EXPECT_EQ (host->getBounds(), Rect (500, 400));
    host->setSize (120, 800);
    EXPECT_EQ (host->getBounds(), Rect (200, 800));
}

TEST_F (MainScreen, CheckPageKeepsThePictureAndInfoAndUpdatePagesShowNormal)
{
    // Starts from Warning, because a check page that wrongly went back to Normal could not be told
    // apart if Normal were the picture before it.
    host->showStartPage (Status::Warning, "Firmware Update Failed", "body", "Retry");
    EXPECT_EQ (host->getShownImage(), host->getLoadedImage (Status::Warning));
    EXPECT_EQ (host->getPage().imageStatus, Status::Warning);

    host->showCheckPage ("Detecting device ...");
    EXPECT_EQ (host->getShownImage(), host->getLoadedImage (Status::Warning));
    EXPECT_EQ (host->getPage().imageStatus, Status::Warning);
    EXPECT_EQ (host->getPage().kind, MainComponent::Page::Kind::Check);

    host->showInfoPage ("1.0.3", "Update Firmware");
    EXPECT_EQ (host->getShownImage(), host->getLoadedImage (Status::Normal));
    EXPECT_TRUE (host->getUpdateView().isVisible());
    EXPECT_FALSE (host->getPreparationView().isVisible());

    // Puts another picture up first, so that the update page has to bring Normal back by itself.
    host->showStartPage (Status::Ok, "Firmware Updated", "done", "Quit");
    host->showUpdatePage ("Updating the firmware ...", "Please wait");
    EXPECT_EQ (host->getShownImage(), host->getLoadedImage (Status::Normal));
    EXPECT_EQ (host->getPage().imageStatus, Status::Normal);
    EXPECT_EQ (host->getUpdateView().getBounds(), Rect (40, 336, 295, 331));

    host->setUpdateProgress (42);
    EXPECT_EQ (host->getPage().progress, 42);
    EXPECT_EQ (host->getUpdateView().getSubtitleLabel().getText(), "Please wait  42%");
}

TEST_F (MainScreen, StartsWithTheKorvanPicturesAndTheCompositeConnectPicture)
{
    EXPECT_EQ (host->getLoadedImagePrefix(), "korvan");
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Normal), picture ("korvan", Status::Normal)));

    const auto connect = host->getLoadedImage (Status::Connect);
    EXPECT_TRUE (samePixels (connect, compositeConnectPicture()));
    // The prefix is already "korvan" here, yet the connect picture is not that family's own: until
    // a model is known the page shows all four.
    EXPECT_FALSE (samePixels (connect, picture ("korvan", Status::Connect)));

    host->showStartPage (Status::Connect, "", "1. Plug in ...", "Next");
    EXPECT_EQ (host->getShownImage(), connect);
}

TEST_F (MainScreen, EachPictureIsDecodedWhenFirstShownOnceAndOnlyForTheCurrentModel)
{
    const Status pageKinds[] = {Status::Normal, Status::Repair, Status::Ok, Status::Warning};
    // Asks isImageDecoded and not getLoadedImage, which can supply a picture that has not been
    // shown yet. The connect picture is left out; it has tests of its own.
    for (const auto status : pageKinds)
        EXPECT_FALSE (host->isImageDecoded (status)) << static_cast<int> (status);

    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold ...", "Next");
    // Holding this image keeps its pixel data alive, so the comparison further down cannot succeed
    // by a new decoding landing at the same address.
    const auto repair = host->getShownImage();
    EXPECT_TRUE (samePixels (repair, picture ("korvan", Status::Repair)));
    EXPECT_TRUE (host->isImageDecoded (Status::Repair));
    for (const auto status : {Status::Normal, Status::Ok, Status::Warning})
        EXPECT_FALSE (host->isImageDecoded (status)) << static_cast<int> (status);

    // Shown again, it is the picture decoded the first time (the same pixel data), not a new decoding.
    host->showStartPage (Status::Ok, "Firmware Updated", "done", "Quit");
    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold ...", "Next");
    EXPECT_EQ (host->getShownImage(), repair);

    // Another model's pictures take the place of this one's, and are decoded when shown in their turn.
    product::detail::g_detectedConfig.store (&product::getLumetBrynConfig());
    // The model has to be stored first: the reload takes the new prefix from it.
    host->reloadProductImages();
    for (const auto status : pageKinds)
        EXPECT_FALSE (host->isImageDecoded (status)) << static_cast<int> (status);
    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold ...", "Next");
    EXPECT_TRUE (samePixels (host->getShownImage(), picture ("lumet_bryn", Status::Repair)));
}

TEST_F (MainScreen, CompositeConnectPicturePutsEachModelInItsCell)
{
    const auto unified = MainComponent::makeUnifiedConnectImage();
    ASSERT_EQ (unified.getBounds(), Rect (590, 590));
    EXPECT_TRUE (unified.hasAlphaChannel());
    const auto expected = compositeConnectPicture();
    // A file that cannot be read gives an invalid image, and drawing that leaves its cell empty.
    // This reports a wrong folder as such before the cells are compared.
    ASSERT_TRUE (picture ("korvan", Status::Connect).isValid()) << KORVAN_RESOURCE_IMAGES_DIR;

    // Cell by cell, so that a failure names the model whose picture is wrong or misplaced.
    for (const auto& [name, cell] :
         {std::pair{"lumet_vanta", Rect (0, 0, 295, 295)}, std::pair{"lumet_bryn", Rect (295, 0, 295, 295)},
          std::pair{"lumet_corvo", Rect (0, 295, 295, 295)}, std::pair{"korvan", Rect (295, 295, 295, 295)}})
        EXPECT_TRUE (
            samePixels (unified.getClippedImage (cell).createCopy(), expected.getClippedImage (cell).createCopy()))
            << name;
}

TEST_F (MainScreen, ReloadWithAnUnchangedPrefixLeavesTheImagesAlone)
{
    const auto composite = host->getLoadedImage (Status::Connect);

    host->reloadProductImages(); // no model yet: nothing
    EXPECT_EQ (host->getLoadedImage (Status::Connect), composite);

    product::detail::g_detectedConfig.store (&product::getKorvan100Config()); // prefix "korvan" again
    host->reloadProductImages();
    // The reload compares prefixes, not models, so the composite stays although a model is now
    // known. Replacing it by the family's own connect picture is left to
    // detectAndRefreshConnectPage.
    EXPECT_EQ (host->getLoadedImage (Status::Connect), composite);
    EXPECT_EQ (host->getLoadedImagePrefix(), "korvan");
}

TEST_F (MainScreen, ReloadForANewModelLoadsItsPicturesButLeavesTheScreenUntilTheNextPage)
{
    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold ...", "Next");
    const auto shown = host->getShownImage();

    product::detail::g_detectedConfig.store (&product::getLumetBrynConfig());
    host->reloadProductImages();
    EXPECT_EQ (host->getLoadedImagePrefix(), "lumet_bryn");
    // Still the image taken before the reload: the page on screen holds its picture independently
    // of the loaded set.
    EXPECT_EQ (host->getShownImage(), shown);
    // Connect is included: a changed prefix replaces the composite too, unlike the reload in the
    // test before.
    for (const auto status : {Status::Normal, Status::Repair, Status::Ok, Status::Warning, Status::Connect})
        EXPECT_TRUE (samePixels (host->getLoadedImage (status), picture ("lumet_bryn", status)));

    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", "Hold ...", "Next");
    EXPECT_TRUE (samePixels (host->getShownImage(), picture ("lumet_bryn", Status::Repair)));
}

TEST_F (MainScreen, PrefixWithoutPicturesLeavesThePictureAreaBlank)
{
    host->loadProductImages ("no_such_model");
    host->showStartPage (Status::Warning, "Unsupported Device", "text", "Retry");
    EXPECT_FALSE (host->getShownImage().isValid());
    EXPECT_EQ (host->getLoadedImagePrefix(), "no_such_model");
    // A status number without a picture behind it gives an invalid image as well.
    EXPECT_FALSE (MainComponent::loadProductImage ("korvan", static_cast<Status> (17)).isValid());
}

TEST_F (MainScreen, DetectionByBluetoothAudioShowsTheModelsOwnConnectPicture)
{
    FakeUsb usb;
    usb.btPid = 0x0503; // Korvan 50
    const auto shown = host->getShownImage();
    // This variant runs the look-ups within the call, so the counts can be read straight after it.
    host->detectAndRefreshConnectPage (usb.queries());

    EXPECT_EQ (usb.btCalls, 1);
    EXPECT_EQ (usb.askedVid, 0x2BD9);
    // The first look-up identified the model, so the second is not needed.
    EXPECT_EQ (usb.lumetCalls, 0);
    EXPECT_EQ (&getProductConfig(), &product::getKorvan50Config());
    // The prefix was "korvan" before and after, yet the composite has gone: detection replaces the
    // connect picture even when a reload would change nothing.
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Connect), picture ("korvan", Status::Connect)));
    EXPECT_EQ (host->getShownImage(), shown); // the page shows it only when it is built again
}

TEST_F (MainScreen, DetectionFallsBackToTheLumetAudioFunction)
{
    // btPid stays empty, so the first look-up finds nothing and the second gets its turn.
    FakeUsb usb;
    usb.lumetId = ProductConfig::UsbId{0x2BD9, 0x0251}; // Lumet CORVO
    host->detectAndRefreshConnectPage (usb.queries());

    EXPECT_EQ (usb.btCalls, 1);
    EXPECT_EQ (usb.lumetCalls, 1);
    EXPECT_EQ (&getProductConfig(), &product::getLumetCorvoConfig());
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Connect), picture ("lumet_corvo", Status::Connect)));

    // Its pictures, loaded when the next page is built, keep the connect picture decoded already.
    const auto connect = host->getLoadedImage (Status::Connect);
    host->reloadProductImages();
    EXPECT_EQ (host->getLoadedImagePrefix(), "lumet_corvo");
    EXPECT_EQ (host->getLoadedImage (Status::Connect), connect);
}

TEST_F (MainScreen, NothingFoundKeepsTheCompositeAndAKnownModelSkipsTheQueries)
{
    FakeUsb nothing;
    host->detectAndRefreshConnectPage (nothing.queries());
    EXPECT_EQ (nothing.btCalls, 1);
    EXPECT_EQ (nothing.lumetCalls, 1);
    EXPECT_EQ (product::detail::g_detectedConfig.load(), nullptr);
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Connect), compositeConnectPicture()));

    product::detail::g_detectedConfig.store (&product::getLumetVantaConfig());
    // Holds an answer that must not be asked for. The known model alone decides, and its own
    // connect picture still takes the place of the composite.
    FakeUsb unused;
    unused.btPid = 0x0501;
    host->detectAndRefreshConnectPage (unused.queries());
    EXPECT_EQ (unused.btCalls, 0);
    EXPECT_EQ (unused.lumetCalls, 0);
    EXPECT_EQ (&getProductConfig(), &product::getLumetVantaConfig());
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Connect), picture ("lumet_vanta", Status::Connect)));
}

/** Look-ups that answer a Korvan 50 once released, noting whether they ran on the message thread. */
struct HeldUsb
{
    // Declared before the future, which is initialised from it. A shared future can be waited on
    // repeatedly, so one release lets every later look-up through too.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic, because the worker writes these while the test reads them.
    std::atomic<bool> started{false};
    std::atomic<int> calls{0};
    std::atomic<bool> onMessageThread{false};
    // A plain bool, so a thread that calls open() has to be joined before this object is
    // destroyed.
    bool releasedByTest = false;

    ~HeldUsb()
    {
        if (! releasedByTest) // a test that stopped early must not leave the worker waiting
            release.set_value();
    }

    // To be called once at most: a second set_value on the same promise throws. The flag keeps the
    // destructor from making that second call.
    void open()
    {
        releasedByTest = true;
        release.set_value();
    }

    MainComponent::UsbModelQueries queries()
    {
        return {[this] (std::uint16_t)
                {
                    // Set before the wait, so a test can tell that the worker is inside the
                    // look-up and held there.
                    started = true;
                    onMessageThread = onMessageThread || juce::MessageManager::existsAndIsCurrentThread();
                    released.wait();
                    // Counted after the release, so a count of 1 means that the look-up ran to its
                    // end.
                    ++calls;
                    return std::optional<std::uint16_t> (0x0503);
                },
                [] { return std::optional<ProductConfig::UsbId>(); }};
    }
};

/** A first state that makes way for a CountingState when a button is pressed. */
class FirstState final : public CloneableState<FirstState>
{
public:
    FirstState (Engine* host, int& presses) : CloneableState (host), count (&presses) {}
    void enter() const override {}
    std::unique_ptr<State> transition (const Event& event) const override
    {
        // The counter is handed on to the next state, so this press is not counted but those after
        // it are.
        if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
            return std::make_unique<CountingState> (engine, *count);
        return nullptr;
    }

private:
    int* count;
};

using ui_testing::pumpUntil;

TEST_F (MainScreen, IdentificationRunsOnTheWorkerAndAnswersOnTheMessageThread)
{
    HeldUsb usb;
    bool answered = false;
    host->detectAndRefreshConnectPageOnWorker (usb.queries(), [&] { answered = true; });
    // Runs the message loop for a while, so that an answer given too early would have the chance
    // to arrive.
    ui_testing::pump (50);
    EXPECT_FALSE (answered) << "the look-ups have not answered yet";
    EXPECT_FALSE (product::isDetected());

    usb.open();
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    EXPECT_EQ (usb.calls, 1);
    EXPECT_FALSE (usb.onMessageThread);
    EXPECT_EQ (&getProductConfig(), &product::getKorvan50Config());
    EXPECT_TRUE (samePixels (host->getLoadedImage (Status::Connect), picture ("korvan", Status::Connect)));
}

TEST_F (MainScreen, AnAnswerThatIdentifiesNothingNewLeavesThePageAlone)
{
    FakeUsb nothing;
    bool firstAnswered = false;
    host->detectAndRefreshConnectPageOnWorker (nothing.queries(), [&] { firstAnswered = true; });
    // Answers arrive in the order asked: once the second has, the first has been handled.
    FakeUsb korvan50;
    korvan50.btPid = 0x0503;
    bool secondAnswered = false;
    host->detectAndRefreshConnectPageOnWorker (korvan50.queries(), [&] { secondAnswered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return secondAnswered; }));
    // The counters are plain ints that the worker writes, so they are read only now that the
    // second answer has arrived. The count shows that the first request did run, although its
    // callback was not called.
    EXPECT_EQ (nothing.btCalls, 1);
    EXPECT_FALSE (firstAnswered);

    EXPECT_EQ (&getProductConfig(), &product::getKorvan50Config());
}

TEST_F (MainScreen, AnAnswerAfterTheStateHasChangedRefreshesThePictureButNotThePage)
{
    HeldUsb usb;
    int counted = 0;
    // A component of its own, because the fixture's stays in its CountingState whatever is
    // pressed.
    auto moving =
        std::make_unique<MainComponent> ([&] (Engine* h) { return std::make_unique<FirstState> (h, counted); });
    bool answered = false;
    moving->detectAndRefreshConnectPageOnWorker (usb.queries(), [&] { answered = true; });
    // The event is only queued here; the next call handles it at once, so the state has changed
    // before the look-up is released.
    moving->getEngine().triggerWith (std::make_unique<ButtonClicked>());
    moving->getEngine().handleUpdateNowIfNeeded(); // now in the CountingState

    usb.open();
    // The callback is expected not to run, so the changed picture is the sign that the answer has
    // been handled.
    ASSERT_TRUE (pumpUntil (
        [&] { return samePixels (moving->getLoadedImage (Status::Connect), picture ("korvan", Status::Connect)); }));
    EXPECT_FALSE (answered);
}

TEST_F (MainScreen, AnAnswerAfterTheComponentHasGoneIsDropped)
{
    HeldUsb usb;
    bool answered = false;
    host->detectAndRefreshConnectPageOnWorker (usb.queries(), [&] { answered = true; });
    // The outer limit only against a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    // Waits until the worker is inside the look-up. If the component went earlier, the request
    // might not have begun, and this case would not be tested.
    while (! usb.started && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (usb.started);
    // Released while the destructor waits for the worker, so the answer is posted after the component is gone.
    std::thread releaser (
        [&]
        {
            // The delay gives host.reset() below time to enter the destructor first.
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            usb.open();
        });
    host.reset();
    // No assertion that could leave the test stands between starting the thread and this join:
    // destroying a thread that is still joinable ends the program. The thread also uses usb, which
    // must not go before it.
    releaser.join();
    EXPECT_EQ (usb.calls, 1);
    // Gives a posted answer time to be delivered, so that the check below means something.
    ui_testing::pump (200);
    EXPECT_FALSE (answered);
}

TEST_F (MainScreen, BothActionButtonsPostButtonClicked)
{
    host->showStartPage (Status::Repair, "Update Firmware", "text", "Next");
    // Calls the handler itself, as a click would. The event waits in the engine's queue while the
    // next page is shown, and both presses are then handled by the one update below.
    host->getPreparationView().getActionButton().onClick();
    host->showInfoPage ("1.0", "Update Firmware");
    host->getUpdateView().getActionButton().onClick();
    EXPECT_EQ (presses, 0); // delivered on the message thread, not from inside the click
    host->getEngine().handleUpdateNowIfNeeded();
    EXPECT_EQ (presses, 2);
}

TEST_F (MainScreen, PopupShowsTheToastWithTheText)
{
    host->popupMessage ("Cannot detect the device!", 5000);
    EXPECT_EQ (host->getToast().getLabel().getText(), "Cannot detect the device!");
    EXPECT_EQ (host->getPage().toast, "Cannot detect the device!");
    EXPECT_TRUE (host->getToast().isVisible());
    // The toast is visible at once but fades in over time, so the message loop has to run until it
    // is fully opaque.
    EXPECT_TRUE (ui_testing::pumpUntil ([&] { return host->getToast().getAlpha() == 1.0f; }))
        << "the toast never faded in";
}

TEST_F (MainScreen, BackgroundIsARadialGradientFromTheTopLeftCorner)
{
    const auto image = host->createComponentSnapshot (host->getLocalBounds());
    // The points read here lie outside the 295 pixel column (x 40 to 334) or above its first child
    // at y = 40, so nothing but the background is drawn there.
    const auto corner = image.getPixelAt (0, 0);
    EXPECT_NEAR (corner.getRed(), 60, 1);
    EXPECT_EQ (corner.getRed(), corner.getBlue());
    // About 757 pixels from the corner (the root of 370 * 370 + 660 * 660), where the colour has
    // settled at its final grey.
    const auto far = image.getPixelAt (370, 660); // beyond the gradient's radius
    EXPECT_EQ (far, juce::Colour (23, 23, 23));
    // About 201 pixels from the corner, so still between the two end colours.
    const auto middle = image.getPixelAt (200, 20);
    EXPECT_GT (middle.getRed(), 23);
    EXPECT_LT (middle.getRed(), 60);
}

} // namespace
