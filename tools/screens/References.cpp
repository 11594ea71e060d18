#include "References.h"

#include <iostream>

#include "ProductConfig.h"
#include "Texts.h"
#include "wrapper/EspWrapper.h"

namespace screens
{

namespace
{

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
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.trim();
    lines.removeEmptyStrings();
    return lines.joinIntoString (", ");
}

juce::Rectangle<int> inHost (MainComponent& host, juce::Component& component)
{
    return host.getLocalArea (&component, component.getLocalBounds());
}

bool write (MainComponent& host, const juce::File& folder, const juce::String& name)
{
    // Let pending layout and repaint messages through.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    juce::StringArray notes;
    const auto note = [&] (const char* what, juce::Rectangle<int> r)
    {
        notes.add (juce::String (what) + " " + juce::String (r.getX()) + " " + juce::String (r.getY()) + " " +
                   juce::String (r.getWidth()) + " " + juce::String (r.getHeight()));
    };

    auto& prep = host.getPreparationView();
    auto& update = host.getUpdateView();
    juce::Component* button = nullptr;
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
        if (update.getActionButton().isVisible() && update.getActionButton().isEnabled())
            button = &update.getActionButton();
    }
    if (button != nullptr)
    {
        const auto centre = inHost (host, *button).getCentre();
        notes.add ("button " + juce::String (centre.getX()) + " " + juce::String (centre.getY()));
    }

    const auto image = host.createComponentSnapshot (host.getLocalBounds());
    const auto picture = folder.getChildFile (name + ".png");
    picture.deleteFile();
    bool ok = false;
    {
        juce::FileOutputStream stream (picture);
        juce::PNGImageFormat png;
        ok = stream.openedOk() && png.writeImageToStream (image, stream);
    }
    ok = ok && folder.getChildFile (name + ".txt").replaceWithText (notes.joinIntoString ("\n") + "\n");
    if (! ok)
        std::cerr << "FAILED " << picture.getFullPathName() << '\n';
    return ok;
}

bool renderModel (const ProductConfig& row, const juce::File& folder, const juce::File& firmwareFolder)
{
    using Status = MainComponent::ImageStatus;
    product::detail::g_detectedConfig.store (&row);
    const auto slugFolder = firmwareFolder.getChildFile (row.slug);
    const auto espVersion = versionText (slugFolder.getChildFile ("ESP32bin/version.txt"));
    const auto mcuVersion = versionText (slugFolder.getChildFile ("version.txt"));
    const juce::String p = juce::String (row.slug) + "-";

    auto host = makeIdleHost();
    host->reloadProductImages();
    bool ok = true;
    const auto save = [&] (const char* page) { ok &= write (*host, folder, p + page); };

    host->showStartPage (Status::Connect, "", coreUpdateDescription(), "Next");
    save ("connect");
    host->showCheckPage ("Checking the Wireless Module ...");
    save ("check-wireless-module");
    host->showInfoPage (espVersion, "Update Wireless Module");
    save ("info-wireless-module");
    host->showUpdatePage ("Updating the Wireless Module ...", coreInstallDescription());
    save ("update-wireless-module");
    host->showStartPage (Status::Repair, "Update Firmware", fwUpdateDescription(), "Next");
    save ("start-firmware");
    host->showCheckPage ("Detecting device ...");
    save ("check-detecting-device");
    host->showCheckPage ("Entering firmware update mode ...");
    save ("check-entering-update-mode");
    host->showStartPage (Status::Repair, "Enter Firmware Update Mode", manualDfuDescription(), "Next");
    save ("manual-update-mode");
    host->showCheckPage ("Checking the USB driver ...");
    save ("check-usb-driver");
    host->showCheckPage ("Checking the firmware ...");
    save ("check-firmware");
    host->showInfoPage (mcuVersion, "Update Firmware");
    save ("info-firmware");
    host->showUpdatePage ("Updating the firmware ...", fwInstallDescription());
    save ("update-firmware");
    host->showStartPage (Status::Ok, "Firmware Updated",
                         "Firmware updated. You can now unplug the USB-C cable, then press \"Quit\" to exit.", "Quit");
    save ("finish");

    // Failure pages with the hints the flashing tools' wrappers give for the stand-ins' failures.
    const auto failure = [&] (const std::string& hint, const char* codeLine, const char* button, const char* page)
    {
        host->showStartPage (Status::Warning, "Firmware Update Failed", failureBody (hint, codeLine), button);
        save (page);
    };
    failure (kStandardHint, "E001: Cannot detect wireless module", "Retry", "failure-e001");
    failure (classifyToolError ("A fatal error occurred: The chip stopped responding.").toStdString(),
             "E003: Failed to update wireless module", "Retry", "failure-e003");
    failure (kStandardHint, "E005: Cannot detect DFU device", "Retry", "failure-e005");
    failure (classifyToolError ("dfu-util: Error during download").toStdString(), "E006: Failed to update firmware",
             "Retry", "failure-e006");
    failure ("", "E007: Device firmware is newer than this updater. Please download the latest Firmware Updater",
             "Quit", "failure-e007");
    host->showStartPage (Status::Warning, "Unsupported Device",
                         "The connected device is not a recognized " + name() +
                             " model. Please disconnect and reconnect your device, then try again.",
                         "Retry");
    save ("unsupported-device");
    return ok;
}

} // namespace

std::unique_ptr<MainComponent> makeIdleHost()
{
    return std::make_unique<MainComponent> ([] (MainComponent* host) { return std::make_unique<IdleState> (host); });
}

bool renderReferences (const juce::File& folder, const juce::File& firmwareFolder)
{
    bool ok = true;
    for (const auto* row :
         {&product::getKorvan50Config(), &product::getKorvan100Config(), &product::getLumetVantaConfig(),
          &product::getLumetBrynConfig(), &product::getLumetCorvoConfig()})
        ok &= renderModel (*row, folder, firmwareFolder);

    // A device whose model is not identified: the default row's name.
    product::detail::g_detectedConfig.store (nullptr);
    auto host = makeIdleHost();
    host->detectAndRefreshConnectPage ({[] (std::uint16_t) { return std::optional<std::uint16_t>(); },
                                        [] { return std::optional<ProductConfig::UsbId>(); }});
    host->showStartPage (MainComponent::ImageStatus::Connect, "", coreUpdateDescription(), "Next");
    ok &= write (*host, folder, "unidentified-connect");
    return ok;
}

} // namespace screens
