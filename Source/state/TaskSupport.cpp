#include "state/TaskSupport.h"

#include <algorithm>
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

const ProductConfig* attachedModel()
{
    const auto attached = identify::identifyAttached();
    return attached && attached->mode != identify::Mode::updateMode ? attached->model : nullptr;
}

namespace
{
std::vector<const ProductConfig*> observeDfuModels()
{
    std::vector<const ProductConfig*> present;
    const auto devices = usb::attachedDevices(); // one listing, every model checked against it
    for (const auto* row : product::getModels())
    {
        const auto id = row->dfuUsbId;
        if (usb::listing::anyDevicePresent (devices, id.vid, std::span (&id.pid, 1)))
            present.push_back (row);
    }
    return present;
}
} // namespace

const ProductConfig* otherModelInDfuMode (const ProductConfig& model)
{
    const auto present = observeDfuModels();
    if (present.empty() || std::find (present.begin(), present.end(), &model) != present.end())
        return nullptr;
    ORN_LOG_WARN ("{} found in firmware update mode, not the {} this run updates", present.front()->displayName,
                  model.displayName);
    return present.front();
}

bool modelInUpdateMode (const ProductConfig& model)
{
    const auto present = observeDfuModels();
    return std::find (present.begin(), present.end(), &model) != present.end();
}

std::optional<identify::IdentifiedDevice> startAnew (RunContext& run)
{
    const auto* before = run.forgetDevice();
    run.setHubId (""); // the device of an earlier attempt may be gone: its hub no longer says anything
    auto device = identify::identifyAttached();
    const auto* now = device ? device->model : nullptr;
    if (device)
    {
        identify::logIdentified (*device);
        run.setModel (now);
        run.setHubId (device->hubId());
    }
    if (before != nullptr && now != nullptr && before != now)
        ORN_LOG_INFO ("Connected model changed from {} to {}", before->displayName, now->displayName);
    else if (before != nullptr && now == nullptr)
        ORN_LOG_INFO ("{} no longer identified on USB", before->displayName);
    return device;
}

bool severalDevicesAttached()
{
    const auto devices = usb::supportedDevices();
    if (devices.size() < 2)
        return false;
    std::string named;
    for (const auto& device : devices)
        named += fmt::format ("{}{:04x}:{:04x} at {}", named.empty() ? "" : ", ", device.vid.value_or (0),
                              device.pid.value_or (0), device.path.empty() ? device.name : device.path);
    ORN_LOG_WARN ("{} supported devices attached ({}); nothing is written while more than one is", devices.size(),
                  named);
    return true;
}

orn::Result<std::string, cdc::Error> getMcuVersionWithRetry (const product::Device& device)
{
    for (int attempt = 1;; ++attempt)
    {
        auto version = cdc::getMcuVersion (device);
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
    return ! problem;
}

bool filesSound (const std::vector<std::string>& paths)
{
    return reportDamage (bundle::checkFirmwareFiles (paths));
}
} // namespace

bool moduleFilesSound (const ProductConfig& model)
{
    const auto folder = model.slug + "/ESP32bin/";
    std::vector<std::string> paths;
    for (const auto& image : esp::detail::kFlashImages)
        paths.push_back (folder + image.file);
    paths.push_back (folder + "version.txt");
    return filesSound (paths) && reportDamage (bundle::checkProgram (esp::getEspToolPath()));
}

bool mcuFilesSound (const ProductConfig& model)
{
    return filesSound ({model.slug + "/" + model.mcuFirmwareFile, model.slug + "/version.txt"}) &&
           reportDamage (bundle::checkProgram (dfu::getDfuUtilPath()));
}

bool isDowngrade (const std::optional<std::string>& imageVersion, const std::optional<std::string>& deviceVersion)
{
    if (! imageVersion || ! deviceVersion)
        return false;
    const auto order = version_gate::compare (*imageVersion, *deviceVersion);
    return order && *order < 0;
}

std::function<void (int)> progressTo (Engine* host)
{
    return [host] (int percent)
    { host->onMessageThread ([host, percent] { host->pages().setUpdateProgress (percent); }); };
}

std::function<void()> retryNoticeTo (Engine* host)
{
    return [host] { host->onMessageThread ([host] { host->pages().setUpdateNote (kRetryNote); }); };
}

} // namespace flow
