// Renders every page of an update run to PNG files, with the real components and the texts the
// wizard shows. Usage: korvan_screens OUTPUT_FOLDER (run under a display, e.g. xvfb-run).

#include <iostream>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "ProductConfig.h"
#include "References.h"
#include "Texts.h"
#include "state/CompleteStates.h"

namespace
{

// Turns the page a host currently shows into a PNG in one output folder. It keeps nothing but that
// folder, so one Renderer serves the separate hosts made in main.
class Renderer
{
public:
    explicit Renderer (juce::File folder) : out (std::move (folder)) {}

    // Runs the message loop, takes a snapshot and writes it as file plus ".png". Returns false
    // when the file can't be opened or the PNG can't be written; callers fold that into ok and
    // carry on, so one bad picture doesn't stop the rest. Must be called on the message thread,
    // because it runs the dispatch loop itself.
    bool save (MainComponent& host, const juce::String& file)
    {
        // Let the spinner turn a little and any toast finish fading in.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (650);
        const auto image = host.createComponentSnapshot (host.getLocalBounds());
        const auto target = out.getChildFile (file + ".png");
        // A JUCE FileOutputStream starts at the end of an existing file, so without this a second
        // run would append its picture behind the old one.
        target.deleteFile();
        juce::FileOutputStream stream (target);
        juce::PNGImageFormat png;
        const bool ok = stream.openedOk() && png.writeImageToStream (image, stream);
        std::cout << (ok ? "wrote " : "FAILED ") << target.getFullPathName() << '\n';
        return ok;
    }

    juce::File out;
};

// Sets the global detected model that the pages read; null means no model has been identified.
// Only the pointer is handed over, so row has to stay alive for as long as it is set.
void setModel (const ProductConfig* row)
{
    product::detail::g_detectedConfig.store (row);
}

} // namespace

using namespace screens;

// Two modes: a folder alone renders the numbered pictures below, while --references with two
// folders hands the work to renderReferences. Exits with 0 when all was written, 1 when a folder
// or picture failed and 2 on wrong usage.
int main (int argc, char** argv)
{
    const bool references = argc == 4 && std::string (argv[1]) == "--references";
    if (argc != 2 && ! references)
    {
        std::cerr << "usage: korvan_screens OUTPUT_FOLDER\n"
                     "       korvan_screens --references OUTPUT_FOLDER FIRMWARE_FOLDER\n";
        return 2;
    }

    // Declared before any host, so JUCE is shut down only after the components are destroyed.
    const juce::ScopedJuceInitialiser_GUI juceGui;
    if (references)
    {
        // juce::File wants absolute paths; getChildFile resolves a relative argument against the
        // working directory and takes an absolute one as it is.
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        const auto folder = cwd.getChildFile (argv[2]);
        // Also succeeds when the folder already exists, so rendering again into the same place
        // works.
        if (! folder.createDirectory())
        {
            std::cerr << "cannot create " << argv[2] << '\n';
            return 1;
        }
        const bool ok = renderReferences (folder, cwd.getChildFile (argv[3]));
        product::detail::g_detectedConfig.store (nullptr);
        return ok ? 0 : 1;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << argv[1] << '\n';
        return 1;
    }

    Renderer r (folder);
    bool ok = true;
    using Status = MainComponent::ImageStatus;
    const MainComponent::UsbModelQueries nothingAttached{[] (std::uint16_t) { return std::optional<std::uint16_t>(); },
                                                         [] { return std::optional<ProductConfig::UsbId>(); }};
    // Only the first lookup finds something: it gives 0x0503 whatever number it is asked about.
    const MainComponent::UsbModelQueries korvan50Attached{[] (std::uint16_t)
                                                          { return std::optional<std::uint16_t> (0x0503); },
                                                          [] { return std::optional<ProductConfig::UsbId>(); }};

    {
        // A Korvan run, from the connect page to the finish page.
        setModel (nullptr);
        // Each block makes its own host, which is destroyed at the closing brace, so no page or
        // toast carries over into the next block.
        auto host = screens::makeIdleHost();
        host->detectAndRefreshConnectPage (nothingAttached);
        host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
        ok &= r.save (*host, "01-connect-unknown-model");

        // Detection runs again on the same host, now with an answer. The images are reloaded after
        // it, since they depend on the model it found.
        host->detectAndRefreshConnectPage (korvan50Attached);
        host->reloadProductImages();
        host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
        ok &= r.save (*host, "02-connect-korvan-50");

        host->showCheckPage ("Checking the Wireless Module ...");
        ok &= r.save (*host, "03-check-wireless-module");

        host->showInfoPage ("1.4.2", "Update Wireless Module");
        ok &= r.save (*host, "04-info-wireless-module");

        host->showUpdatePage ("Updating the Wireless Module ...", coreInstallDescription());
        host->setUpdateProgress (0);
        ok &= r.save (*host, "05-update-wireless-module-0");

        // Changes only the progress; the update page shown for the previous picture is still up.
        host->setUpdateProgress (42);
        ok &= r.save (*host, "06-update-wireless-module-42");

        host->showStartPage (Status::Repair, "Update Firmware", fwUpdateDescription(), "Next");
        ok &= r.save (*host, "07-start-firmware");

        host->showCheckPage ("Detecting device ...");
        ok &= r.save (*host, "08-check-detecting-device");

        host->showCheckPage ("Entering firmware update mode ...");
        ok &= r.save (*host, "09-check-entering-update-mode");

        host->showCheckPage ("Checking the USB driver ...");
        ok &= r.save (*host, "10-check-usb-driver");

        host->showCheckPage ("Installing the USB driver ...");
        ok &= r.save (*host, "11-check-installing-usb-driver");

        host->showCheckPage ("Checking the firmware ...");
        ok &= r.save (*host, "12-check-firmware");

        host->showInfoPage ("2.3.0, build 1187", "Update Firmware");
        ok &= r.save (*host, "13-info-firmware");

        host->showUpdatePage ("Updating the firmware ...", fwInstallDescription());
        host->setUpdateProgress (0);
        ok &= r.save (*host, "14-update-firmware-0");

        host->setUpdateProgress (42);
        ok &= r.save (*host, "15-update-firmware-42");

        // Enters the real state instead of repeating its texts here. The temporary is gone at the
        // end of this statement, before save runs the message loop.
        FinishState (&host->getEngine(), "1.3.0").enter();
        ok &= r.save (*host, "16-finish");

        host->showStartPage (Status::Repair, "Enter Firmware Update Mode", manualDfuDescription(), "Next");
        // Raised after the page and right before save, whose message loop gives the toast time to
        // fade in.
        host->popupMessage ("Failed to automatically enter firmware update mode!", 5000);
        ok &= r.save (*host, "17-manual-update-mode-korvan-with-toast");
    }

    {
        // Failure pages, with the longest hints the flashing tools give.
        setModel (&product::getKorvan100Config());
        auto host = screens::makeIdleHost();
        host->reloadProductImages();
        host->showStartPage (Status::Warning, "Firmware Update Failed",
                             failureBody (kStandardHint, ErrorCode::DeviceNotDetected), "Retry");
        ok &= r.save (*host, "18-failure-e002-standard-hint");

        host->showStartPage (Status::Warning, "Firmware Update Failed",
                             failureBody (kBusyHint, ErrorCode::WirelessModuleUpdateFailed), "Retry");
        ok &= r.save (*host, "19-failure-e003-busy-hint");

        host->showStartPage (Status::Warning, "Firmware Update Failed",
                             failureBody (kIncompleteHint, ErrorCode::FirmwareUpdateFailed), "Retry");
        host->popupMessage ("Failed to update firmware!", 5000);
        ok &= r.save (*host, "20-failure-e006-with-toast");

        // The button reads "Quit" here, where the three failures above offer "Retry".
        host->showStartPage (Status::Warning, "Firmware Update Failed",
                             failureBody ("", ErrorCode::FirmwareNewerThanUpdater), "Quit");
        ok &= r.save (*host, "21-failure-e007");
    }

    {
        // A command port that answers without an identified model.
        setModel (nullptr);
        auto host = screens::makeIdleHost();
        host->showStartPage (Status::Warning, "Unsupported Device",
                             "The connected device is not a recognized " + name() +
                                 " model. Please disconnect and reconnect your device, then try again.",
                             "Retry");
        ok &= r.save (*host, "22-unsupported-device");
    }

    {
        // A Lumet Bryn, identified only on the manual update mode page.
        setModel (nullptr);
        auto host = screens::makeIdleHost();
        // The reverse of korvan50Attached: the first lookup finds nothing and the second supplies
        // the USB id.
        const MainComponent::UsbModelQueries brynAttached{
            [] (std::uint16_t) { return std::optional<std::uint16_t>(); },
            [] {
                return std::optional<ProductConfig::UsbId> (ProductConfig::UsbId{0x2BD9, 0x0231});
            }};
        host->detectAndRefreshConnectPage (brynAttached);
        host->reloadProductImages();
        host->showStartPage (Status::Repair, "Enter Firmware Update Mode", manualDfuDescription(), "Next");
        ok &= r.save (*host, "23-manual-update-mode-lumet-bryn");

        // No new detection is needed: the model found for the previous picture is still set.
        host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
        ok &= r.save (*host, "24-connect-lumet-bryn");
    }

    setModel (nullptr);
    // ok stays true only if every save succeeded, so a single failed picture gives 1.
    return ok ? 0 : 1;
}
