/*
 * Decides which model an update run is for and runs the checks around its writes. The detect
 * functions hand a USB id to product's detection, while the observe functions return the matching
 * row to the caller. identifyAnew starts an attempt by dropping what the previous one left (skip
 * flag, anchor hub, detected model) before it looks at the bus again. The file checks and
 * isDowngrade read the active model's row or the version texts passed in, and the callbacks at the
 * end carry progress from a worker to the update page.
 */
#include "state/TaskSupport.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "VersionGate.h"
#include "orn/log/Log.h"
#include "state/Engine.h"
#include "wrapper/Bundle.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace flow
{

void detectByBtAudio()
{
    if (const auto pid = usb::findBtAudioPid (product::kMakerVendorId))
        product::detectByBtAudioPid (*pid);
}

void detectByLumetAudio()
{
    if (const auto id = usb::findLumetAudioId())
        product::detectByLumetAudioId (*id);
}

// The Bluetooth-audio function is asked first; a product id that maps to no row falls through to
// the USB-audio lookup instead of ending the search.
const ProductConfig* observeModel()
{
    if (const auto* row = observeBtAudioModel())
        return row;
    if (const auto id = usb::findLumetAudioId())
        return product::modelForLumetAudioId (*id);
    return nullptr;
}

const ProductConfig* observeBtAudioModel()
{
    if (const auto pid = usb::findBtAudioPid (product::kMakerVendorId))
        return product::modelForBtAudioPid (*pid);
    return nullptr;
}

std::vector<const ProductConfig*> observeDfuModels()
{
    std::vector<const ProductConfig*> present;
    for (const auto* row : product::getModels())
    {
        // A local copy gives the one-element span a product id to point at for the length of the
        // call.
        const auto id = row->dfuUsbId;
        if (usb::anyDevicePresent (id.vid, std::span (&id.pid, 1)))
            present.push_back (row);
    }
    return present;
}

const ProductConfig* otherModelInDfuMode()
{
    const auto present = observeDfuModels();
    const auto& active = getProductConfig();
    // The active model wins: if its own DFU id is on the bus, other models there are ignored. The
    // empty test also guards the front() calls below.
    if (present.empty() || std::find (present.begin(), present.end(), &active) != present.end())
        return nullptr;
    ORN_LOG_WARN ("{} found in firmware update mode, not the {} this run updates", present.front()->displayName,
                  active.displayName);
    return present.front();
}

namespace
{
// Atomic, so that one thread can set it while another reads it without a lock.
std::atomic<bool> g_moduleSkipped{false};
} // namespace

bool moduleSkipped()
{
    return g_moduleSkipped.load();
}

void setModuleSkipped (bool skipped)
{
    g_moduleSkipped.store (skipped);
}

bool identifyInUpdateMode()
{
    const auto present = observeDfuModels();
    // With none there is nothing to identify, and with two or more the choice would be a guess, so
    // the detected model is left untouched in both cases.
    if (present.size() != 1)
        return false;
    product::detectByDfuId (present.front()->dfuUsbId);
    // Reads the detected row back, so the result is true just when the run's model is now the row
    // seen on the bus.
    return product::detail::g_detectedConfig.load (std::memory_order_acquire) == present.front();
}

bool activeModelInUpdateMode()
{
    const auto present = observeDfuModels();
    return std::find (present.begin(), present.end(), &getProductConfig()) != present.end();
}

void identifyAnew()
{
    setModuleSkipped (false);
    cdc::setAnchorHubId (""); // the device of an earlier attempt may be gone: its hub no longer says anything
    // The earlier row is kept for the log lines below; forgetting it first also lets isDetected()
    // tell whether the Bluetooth lookup of this attempt succeeded.
    const auto* before = product::forgetDetected();
    detectByBtAudio();
    if (! product::isDetected())
        detectByLumetAudio();
    const auto* now = product::detail::g_detectedConfig.load (std::memory_order_acquire);
    // A first identification has no earlier row and logs neither line.
    if (before != nullptr && now != nullptr && before != now)
        ORN_LOG_INFO ("Connected model changed from {} to {}", before->displayName, now->displayName);
    else if (before != nullptr && now == nullptr)
        ORN_LOG_INFO ("{} no longer identified on USB", before->displayName);
}

bool severalDevicesAttached()
{
    const auto devices = usb::supportedDevices();
    if (devices.size() < 2)
        return false;
    std::string named;
    // Builds a list such as "1a2b:0003 at <path>, ..."; an id that could not be read shows as
    // 0000, and a device without a path is given by name.
    for (const auto& device : devices)
        named += fmt::format ("{}{:04x}:{:04x} at {}", named.empty() ? "" : ", ", device.vid.value_or (0),
                              device.pid.value_or (0), device.path.empty() ? device.name : device.path);
    ORN_LOG_WARN ("{} supported devices attached ({}); nothing is written while more than one is", devices.size(),
                  named);
    return true;
}

// Makes at most kPortAttempts queries, so 15 tries have 14 pauses between them. The last try's
// error is returned as it is, and a pause cut short by the shutdown returns the latest error at
// once.
orn::Result<std::string, cdc::Error> getMcuVersionWithRetry()
{
    for (int attempt = 1;; ++attempt)
    {
        auto version = cdc::getMcuVersion();
        if (version.hasValue() || attempt == kPortAttempts)
            return version;
        ORN_LOG_INFO ("MCU version query retry {}/{} (command port settling)", attempt, kPortAttempts);
        if (! subprocess::pauseUnlessExiting (settings::seams().mcuVersionRetryPause))
            return version;
    }
}

namespace
{
bool reportDamage (const std::optional<std::string>& problem)
{
    if (problem)
        ORN_LOG_ERROR ("Updater files damaged: {}", *problem);
    // No problem text means sound, hence the negation.
    return ! problem;
}

bool filesSound (const std::vector<std::string>& paths)
{
    return reportDamage (bundle::checkFirmwareFiles (paths));
}
} // namespace

bool moduleFilesSound()
{
    // Paths are relative to the images folder and must be spelled as in the manifest, for example
    // "korvan-50/ESP32bin/version.txt".
    const auto folder = getProductConfig().slug + "/ESP32bin/";
    std::vector<std::string> paths;
    for (const auto& image : esp::detail::kFlashImages)
        paths.push_back (folder + image.file);
    paths.push_back (folder + "version.txt");
    // The tool is checked after the files pass, so one call logs at most one ERROR line.
    return filesSound (paths) && reportDamage (bundle::checkProgram (esp::getEspToolPath()));
}

bool mcuFilesSound()
{
    const auto& config = getProductConfig();
    return filesSound ({config.slug + "/" + config.mcuFirmwareFile, config.slug + "/version.txt"}) &&
           reportDamage (bundle::checkProgram (dfu::getDfuUtilPath()));
}

bool isDowngrade (const std::optional<std::string>& imageVersion, const std::optional<std::string>& deviceVersion)
{
    if (! imageVersion || ! deviceVersion)
        return false;
    const auto order = version_gate::compare (*imageVersion, *deviceVersion);
    // A negative order means the image is older than the device's firmware: image 1.2.0 against
    // device 1.3.0 is a downgrade, equal versions are not.
    return order && *order < 0;
}

std::function<void (int)> progressTo (Engine* host)
{
    // The outer function runs on the calling worker and uses host directly, so host must outlive
    // the callback; the page itself is touched in the inner function, on the message thread.
    return [host] (int percent)
    { host->onMessageThread ([host, percent] { host->pages().setUpdateProgress (percent); }); };
}

std::function<void()> retryNoticeTo (Engine* host)
{
    return [host] { host->onMessageThread ([host] { host->pages().setUpdateNote (kRetryNote); }); };
}

} // namespace flow
