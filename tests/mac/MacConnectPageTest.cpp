// The pages that identify the model, with the macOS registry queries: the registry tool runs while the page is
// already on screen, and the page shows the model once the tool has answered.

#include <gtest/gtest.h>

#include <functional>

#include "MacRegistryFixture.h"
#include "MainComponent.h"
#include "state/CdcStates.h"
#include "state/FirstState.h"
#include "ui/UiTestSupport.h"

using mac_testing::MacRegistry;
using Status = MainComponent::ImageStatus;

namespace
{

const juce::String kKorvanConnectText = "1. Plug in the power cord and turn on your Korvan.\n2. Connect your Korvan to "
                                        "this computer using a USB-C cable, then press \"Next.\"";

/** Runs the message loop until done() holds, for at most 20 s. */
bool pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && ! done(); ++i)
        ui_testing::pump (50);
    return done();
}

} // namespace

TEST_F (MacRegistry, ConnectPageShowsTheModelOnceTheRegistryHasAnswered)
{
    struct Case
    {
        const char* listing;
        const ProductConfig* model;
        juce::String text;
    };
    const Case cases[] = {
        {"usb-lumet.txt", &product::getLumetVantaConfig(),
         "1. Plug in the power cord and turn on your Lumet VANTA.\n2. Connect your Lumet VANTA to this computer using "
         "a USB-C cable, then press \"Next.\""},
        {"usb-korvan-normal.txt", &product::getKorvan50Config(),
         "1. Plug in the power cord and turn on your Korvan 50.\n2. Connect your Korvan 50 to this computer using a "
         "USB-C cable, then press \"Next.\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listing);
        useUsbListing (c.listing);
        closeGate();

        // The registry tool is held back: the connect page is built without waiting for it.
        auto host = std::make_unique<MainComponent> (flow::connectPage);
        EXPECT_EQ (host->getPage().kind, MainComponent::Page::Kind::Start);
        EXPECT_EQ (host->getPage().text, kKorvanConnectText);
        EXPECT_EQ (host->getEngine().context().model(), nullptr);

        openGate();
        ASSERT_TRUE (pumpUntil ([&] { return host->getPage().text == c.text; })) << host->getPage().text;
        EXPECT_EQ (host->getEngine().context().model(), c.model);
        EXPECT_EQ (host->getPage().imageStatus, Status::Connect);
        EXPECT_TRUE (ui_testing::samePixels (host->getShownImage(),
                                             PictureCache::loadProductImage (c.model->imagePrefix, Status::Connect)));
    }
}

TEST_F (MacRegistry, ConnectPageWithTwoDevicesAsksToLeaveOne)
{
    useUsbListing ("usb-two-devices.txt");
    closeGate();

    auto host = std::make_unique<MainComponent> (flow::connectPage);
    EXPECT_EQ (host->getPage().text, kKorvanConnectText);

    // Whichever of the two the registry names first, the page that stays is the question to leave one.
    openGate();
    ASSERT_TRUE (pumpUntil ([&] { return host->getPage().title == "More Than One Device Connected"; }))
        << host->getPage().title;
    EXPECT_EQ (host->getPage().buttonText, "Retry");
}

TEST_F (MacRegistry, ManualUpdateModePageShowsTheModelOnceTheRegistryHasAnswered)
{
    useUsbListing ("usb-lumet.txt");
    closeGate();

    auto host = std::make_unique<MainComponent> ([] (Engine* h) { return std::make_unique<ManualDfuState> (h); });
    EXPECT_EQ (host->getPage().title, "Enter Firmware Update Mode");
    EXPECT_TRUE (host->getPage().text.startsWith ("Power off the Korvan.")) << host->getPage().text;

    openGate();
    const juce::String lumetText =
        "Hold the power button and pair button of Lumet VANTA until the power LED lights up white.";
    ASSERT_TRUE (pumpUntil ([&] { return host->getPage().text == lumetText; })) << host->getPage().text;
    EXPECT_EQ (host->getPage().imageStatus, Status::Repair);
    EXPECT_TRUE (
        ui_testing::samePixels (host->getShownImage(), PictureCache::loadProductImage ("lumet_vanta", Status::Repair)));
}
