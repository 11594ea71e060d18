/*
 * Draws the wizard's pages for each model and saves every picture as a PNG beside a text file that
 * notes areas to ignore and where to click. A page is shown on a MainComponent whose engine idles,
 * then written from that window's snapshot. The model shown comes from the shared
 * product::detail::g_detectedConfig, so it has to be set before a page is built, and the pages are
 * drawn strictly one after another. A failed write is remembered in the result but does not stop
 * the pages that follow.
 */
#include "References.h"

#include <iostream>
#include <set>
#include <vector>

#include "ProductConfig.h"
#include "Texts.h"
#include "state/CompleteStates.h"
#include "state/FwPrepStates.h"
#include "state/TaskSupport.h"
#include "wrapper/EspWrapper.h"

namespace screens
{

namespace
{

// Gives the engine a state that shows nothing on entry and answers every event with no successor,
// so the page on display is the one the renderer asked for.
class IdleState final : public CloneableState<IdleState>
{
public:
    using CloneableState::CloneableState;
    void enter() const override {}
    std::unique_ptr<State> transition (const Event&) const override { return nullptr; }
};

/** The lines of a version file joined with ", ", as the tool wrappers show them. */
juce::String versionText (const juce::File& file)
{
    // Blank lines and outer spaces are dropped before joining: "1.2", an empty line and "3.4 "
    // become "1.2, 3.4". A file that cannot be read yields an empty text.
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.trim();
    lines.removeEmptyStrings();
    return lines.joinIntoString (", ");
}

// Gives the component's area in the host's coordinates. The snapshot covers the host's local
// bounds, so these numbers are also positions in the picture.
juce::Rectangle<int> inHost (MainComponent& host, juce::Component& component)
{
    return host.getLocalArea (&component, component.getLocalBounds());
}

// Saves the host's current page as NAME.png and NAME.txt and returns false if either could not be
// written. It runs the message loop, so it must be called on the message thread.
bool write (MainComponent& host, const juce::File& folder, const juce::String& name)
{
    // Let pending layout and repaint messages through.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    juce::StringArray notes;
    // Adds one line of the form "ignore X Y WIDTH HEIGHT".
    const auto note = [&] (const char* what, juce::Rectangle<int> r)
    {
        notes.add (juce::String (what) + " " + juce::String (r.getX()) + " " + juce::String (r.getY()) + " " +
                   juce::String (r.getWidth()) + " " + juce::String (r.getHeight()));
    };

    auto& prep = host.getPreparationView();
    auto& update = host.getUpdateView();
    juce::Component* button = nullptr;
    // Only one of the two views is looked at, and the preparation view takes precedence when
    // visible. The button pointer stays null if that view offers nothing to press.
    if (prep.isVisible())
    {
        if (prep.getSpinner().isVisible())
            note ("ignore", inHost (host, prep.getSpinner()));
        if (prep.getActionButton().isVisible())
            button = &prep.getActionButton();
    }
    else
    {
        if (update.getSpinner().isVisible())
            note ("ignore", inHost (host, update.getSpinner()));
        // The progress text follows the flashing program: only its place is known in advance.
        if (update.getSubtitleLabel().isVisible())
            note ("ignore", inHost (host, const_cast<juce::Label&> (update.getSubtitleLabel())));
        // A visible but disabled button is left out here, so no click position is noted while it
        // cannot be pressed.
        if (update.getActionButton().isVisible() && update.getActionButton().isEnabled())
            button = &update.getActionButton();
    }
    if (button != nullptr)
    {
        // The centre is noted rather than the whole area, as one point is enough for a click.
        const auto centre = inHost (host, *button).getCentre();
        notes.add ("button " + juce::String (centre.getX()) + " " + juce::String (centre.getY()));
    }

    const auto image = host.createComponentSnapshot (host.getLocalBounds());
    const auto picture = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so without this a second run would put the new
    // PNG behind the old one.
    picture.deleteFile();
    bool ok = false;
    {
        // The inner block closes the stream at its end, so the picture is flushed to disk before
        // the notes are written.
        juce::FileOutputStream stream (picture);
        juce::PNGImageFormat png;
        ok = stream.openedOk() && png.writeImageToStream (image, stream);
    }
    // The notes follow only if the picture succeeded. With no notes the file still gets a single
    // line break.
    ok = ok &&
         folder.getChildFile (name + ".txt").replaceWithText (notes.joinIntoString ("\n") + "\n", false, false, "\n");
    if (! ok)
        std::cerr << "FAILED " << picture.getFullPathName() << '\n';
    return ok;
}

// Plays the wizard's runs for one model and saves each page the first time it appears. File names
// start with the row's slug, which keeps the models apart in the shared folder.
bool renderModel (const ProductConfig& row, const juce::File& folder, const juce::File& firmwareFolder)
{
    using Status = MainComponent::ImageStatus;
    // The address is stored, not a copy, so the row has to outlive every page drawn with it.
    product::detail::g_detectedConfig.store (&row);
    const auto slugFolder = firmwareFolder.getChildFile (row.slug);
    const auto espVersion = versionText (slugFolder.getChildFile ("ESP32bin/version.txt"));
    const auto mcuVersion = versionText (slugFolder.getChildFile ("version.txt"));
    const juce::String p = juce::String (row.slug) + "-";

    // A page's layout depends a little on the pages shown before it (the views keep their last sizes), so
    // every picture is drawn after the pages a run shows before it, starting from a fresh window.
    std::unique_ptr<MainComponent> host;
    bool ok = true;
    // The write happens on the right of &=, so it runs even after an earlier failure. A host must
    // exist by then, which holds because each run starts with one of the connect pages.
    const auto save = [&] (const juce::String& page) { ok &= write (*host, folder, p + page); };
    // Brings up one page by name without saving it. The connect pages replace the host; the others
    // draw on the one left by the pages before. A name not in the chain trips the assertion in
    // debug builds.
    const auto show = [&] (const char* page)
    {
        // As a juce::String the name is compared by its characters; comparing the char pointers
        // would compare addresses.
        const juce::String name (page);
        if (name == "connect")
        {
            // As the updater starts: the page with the default model, drawn again once the model is identified.
            host = makeIdleHost();
            // Cleared so that the first drawing uses the default model. The row is then restored
            // and the images reloaded before the second drawing; otherwise the page would keep the
            // default model's pictures.
            product::detail::g_detectedConfig.store (nullptr);
            host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
            product::detail::g_detectedConfig.store (&row);
            host->reloadProductImages();
            host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
        }
        else if (name == "connect-undetected")
        {
            // A device in update mode shows none of its normal functions: the connect page knows no model.
            host = makeIdleHost();
            // Forgotten only while this page is built. The row is put back afterwards because the
            // recovery pages that follow belong to the identified model.
            product::forgetDetected();
            host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
            product::detail::g_detectedConfig.store (&row);
        }
        else if (name == "recover-firmware")
            RecoverFirmwareState (&host->getEngine(), mcuVersion.toStdString()).enter();
        else if (name == "finish-recovered")
        {
            // The flag outlives this page, so it is set just around the finish page's enter() and
            // cleared again; left on, it would carry over into later finish pages.
            flow::setModuleSkipped (true);
            FinishState (&host->getEngine(),
                         row.isKorvanFamily() ? std::optional<std::string> (mcuVersion.toStdString()) : std::nullopt)
                .enter();
            flow::setModuleSkipped (false);
        }
        else if (name == "check-wireless-module")
            host->showCheckPage ("Checking the Wireless Module ...");
        else if (name == "info-wireless-module")
            host->showInfoPage (espVersion, "Update Wireless Module");
        else if (name == "update-wireless-module")
            host->showUpdatePage ("Updating the Wireless Module ...", coreInstallDescription());
        else if (name == "start-firmware")
            host->showStartPage (Status::Repair, "Update Firmware", fwUpdateDescription(), "Next");
        else if (name == "check-detecting-device")
            host->showCheckPage ("Detecting device ...");
        else if (name == "check-entering-update-mode")
            host->showCheckPage ("Entering firmware update mode ...");
        else if (name == "manual-update-mode")
            host->showStartPage (Status::Repair, "Enter Firmware Update Mode", manualDfuDescription(), "Next");
        else if (name == "check-usb-driver")
            host->showCheckPage ("Checking the USB driver ...");
        else if (name == "check-firmware")
            host->showCheckPage ("Checking the firmware ...");
        else if (name == "info-firmware")
            host->showInfoPage (mcuVersion, "Update Firmware");
        else if (name == "update-firmware")
            host->showUpdatePage ("Updating the firmware ...", fwInstallDescription());
        else if (name == "finish")
            // A Korvan reports the written version when it is back in normal mode; a Lumet cannot be asked.
            FinishState (&host->getEngine(),
                         row.isKorvanFamily() ? std::optional<std::string> (mcuVersion.toStdString()) : std::nullopt)
                .enter();
        // Failure pages with the hints the flashing tools' wrappers give for the stand-ins' failures.
        else if (name == "failure-e001")
            host->showStartPage (Status::Warning, "Firmware Update Failed",
                                 failureBody (kStandardHint, ErrorCode::WirelessModuleNotDetected), "Retry");
        else if (name == "failure-e003")
            host->showStartPage (
                Status::Warning, "Firmware Update Failed",
                failureBody (flash_tool::classifyToolError ("A fatal error occurred: The chip stopped responding.")
                                 .toStdString(),
                             ErrorCode::WirelessModuleUpdateFailed),
                "Retry");
        else if (name == "failure-e005")
            host->showStartPage (Status::Warning, "Firmware Update Failed",
                                 failureBody (kStandardHint, ErrorCode::DfuDeviceNotDetected), "Retry");
        else if (name == "failure-e006")
            host->showStartPage (
                Status::Warning, "Firmware Update Failed",
                failureBody (flash_tool::classifyToolError ("dfu-util: Error during download").toStdString(),
                             ErrorCode::FirmwareUpdateFailed),
                "Retry");
        else if (name == "failure-e007")
            host->showStartPage (Status::Warning, "Firmware Update Failed",
                                 failureBody ("", ErrorCode::FirmwareNewerThanUpdater), "Quit");
        else
            jassertfalse;
    };
    // Runs as the wizard shows them; the pages drawn are the ones a run sees last in each.
    const bool korvan = row.isKorvanFamily();
    // The order within a run matters, since earlier pages influence the layout of later ones. The
    // full successful run has to stay first: the retry sequence below is built from runs.front().
    const std::vector<std::vector<const char*>> runs{
        korvan ? std::vector<const char*>{"connect", "check-wireless-module", "info-wireless-module",
                                          "update-wireless-module", "start-firmware", "check-detecting-device",
                                          "check-entering-update-mode", "check-usb-driver", "check-firmware",
                                          "info-firmware", "update-firmware", "finish"}
               : std::vector<const char*>{"connect", "check-wireless-module", "info-wireless-module",
                                          "update-wireless-module", "start-firmware", "manual-update-mode",
                                          "check-usb-driver", "check-firmware", "info-firmware", "update-firmware",
                                          "finish"},
        {"connect", "check-wireless-module", "failure-e001"},
        {"connect", "check-wireless-module", "failure-e007"},
        {"connect", "check-wireless-module", "info-wireless-module", "update-wireless-module", "failure-e003"},
        {"connect", "check-wireless-module", "info-wireless-module", "update-wireless-module", "start-firmware",
         "check-usb-driver", "failure-e005"},
        {"connect", "check-wireless-module", "info-wireless-module", "update-wireless-module", "start-firmware",
         "check-usb-driver", "check-firmware", "info-firmware", "update-firmware", "failure-e006"},
        // A device left in update mode: its MCU firmware written again.
        {"connect-undetected", "check-wireless-module", "recover-firmware", "check-usb-driver", "check-firmware",
         "info-firmware", "update-firmware", "finish-recovered"},
    };
    // Names of the pages already saved for this model. "connect" opens six of the runs but is
    // written once, from the first.
    std::set<std::string> saved;
    for (const auto& run : runs)
        for (const auto* page : run)
        {
            // Shown even when its picture exists already, because the pages after it need the same
            // history as in a real run.
            show (page);
            if (saved.insert (page).second)
                save (page);
        }
    // The same pages again after a retry from a failure page: saved as variants ("PAGE~after-e003").
    std::vector<const char*> retried{"connect", "check-wireless-module", "info-wireless-module",
                                     "update-wireless-module", "failure-e003"};
    const auto& main = runs.front();
    // Skips "connect" and "check-wireless-module", so the sequence goes from the failure page
    // straight to "info-wireless-module" and on to the finish, in the same window.
    retried.insert (retried.end(), main.begin() + 2, main.end());
    std::set<std::string> savedAfterRetry;
    bool afterFailure = false;
    for (const auto* page : retried)
    {
        show (page);
        // Set after showing but before the test below, so the failure page itself is saved too, as
        // "failure-e003~after-e003".
        afterFailure = afterFailure || juce::String (page) == "failure-e003";
        // The flag is tested first, so pages shown before the failure never enter the set.
        // Otherwise "info-wireless-module" would count as saved on its first showing and its
        // variant would be missing.
        if (afterFailure && savedAfterRetry.insert (page).second)
            save ((juce::String (page) + "~after-e003").toRawUTF8());
    }
    if (korvan)
    {
        // A Korvan whose enter-DFU command failed.
        for (const auto* page :
             {"connect", "check-wireless-module", "info-wireless-module", "update-wireless-module", "start-firmware",
              "check-detecting-device", "check-entering-update-mode", "manual-update-mode"})
            show (page);
        // Only this last page is saved; the seven before it are shown for their effect on the
        // layout. The Korvan's main run has no such page, so no earlier picture is replaced.
        save ("manual-update-mode");
    }
    return ok;
}

} // namespace

// Builds a new window whose engine starts in IdleState. Each call gives a separate host, which is
// how a run gets rid of sizes kept from earlier pages.
std::unique_ptr<MainComponent> makeIdleHost()
{
    return std::make_unique<MainComponent> ([] (Engine* host) { return std::make_unique<IdleState> (host); });
}

// Renders all five models and then the connect page without a model. Returns true only if every
// picture and notes file was written.
bool renderReferences (const juce::File& folder, const juce::File& firmwareFolder)
{
    bool ok = true;
    // The loop takes the addresses of the product table's rows, as renderModel stores a pointer to
    // the row it is given.
    for (const auto* row :
         {&product::getKorvan50Config(), &product::getKorvan100Config(), &product::getLumetVantaConfig(),
          &product::getLumetBrynConfig(), &product::getLumetCorvoConfig()})
        ok &= renderModel (*row, folder, firmwareFolder);

    // A device whose model is not identified: the default row's name.
    product::detail::g_detectedConfig.store (nullptr);
    // A fresh host made after the detected row is cleared, so nothing of the last model rendered,
    // the Corvo, remains on the page.
    auto host = makeIdleHost();
    // Both lookups are replaced by ones that find nothing, so the page comes out the same whatever
    // is plugged into the machine drawing it.
    host->detectAndRefreshConnectPage ({[] (std::uint16_t) { return std::optional<std::uint16_t>(); },
                                        [] { return std::optional<ProductConfig::UsbId>(); }});
    host->showStartPage (MainComponent::ImageStatus::Connect, "", coreUpdateDescription(), "Next");
    ok &= write (*host, folder, "unidentified-connect");
    return ok;
}

} // namespace screens
