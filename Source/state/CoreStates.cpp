#include "state/CoreStates.h"

#include <algorithm>
#include <limits>

#include "Pages.h"
#include "ProductConfig.h"
#include "Seams.h"
#include "orn/log/Log.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/Engine.h"
#include "state/FwPrepStates.h"
#include "state/PowerStates.h"
#include "state/SetupCheck.h"
#include "state/TaskSupport.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DfuWrapper.h"
#include "wrapper/EspWrapper.h"
#include "wrapper/Subprocess.h"
#include "wrapper/UsbDriverWrapper.h"

namespace
{

std::optional<std::string> getEspPortWithRetry()
{
    for (int attempt = 1; attempt <= flow::kPortAttempts; ++attempt)
    {
        if (auto port = cdc::getEspPort())
            return port;
        if (attempt == flow::kPortAttempts)
            break;
        ORN_LOG_INFO ("getEspPort retry {}/{} (CDC enumeration race)", attempt, flow::kPortAttempts);
        if (! subprocess::pauseUnlessExiting (settings::seams().espPortRetryPause))
            break;
    }
    return std::nullopt;
}

std::unique_ptr<Event> prepareCoreUpdate()
{
    if (flow::severalDevicesAttached())
        return std::make_unique<SeveralDevicesAttached>();
    // Every preparation is a new start: the device attached now decides the model, not an earlier attempt's.
    flow::identifyAnew();

    // Nothing in normal mode, but one model's MCU waits in update mode: its firmware is written again.
    if (! product::isDetected() && flow::identifyInUpdateMode())
    {
        // The write, and the version read back after it, are about this device only, even when another device
        // of the model is plugged in meanwhile.
        cdc::setAnchorHubId (usb::getDeviceHubId (product::kMakerVendorId, getProductConfig().dfuPids).value_or (""));
        if (! flow::mcuFilesSound())
            return std::make_unique<FilesDamaged>();
        const auto version = dfu::getVersionInfo();
        if (! version)
            return std::make_unique<PrepFinished> (std::nullopt);
        ORN_LOG_WARN ("{} is in firmware update mode: its MCU version cannot be read there, so the bundled {} is "
                      "written without the downgrade check; the wireless module is left as it is",
                      getProductConfig().displayName, *version);
        flow::setModuleSkipped (true);
        return std::make_unique<FoundInUpdateMode> (*version);
    }

    const auto probeModule = [] (const std::optional<std::string>& port) -> std::unique_ptr<Event>
    {
        if (auto problem = setup_check::beforeModuleUpdate (port))
            return problem;
        if (esp::isDevicePresent (port))
            return std::make_unique<PrepFinished> (esp::getVersionInfo());
        return std::make_unique<PrepFinished> (std::nullopt);
    };

    if (getProductConfig().isKorvanFamily())
    {
        if (! product::isDetected())
            flow::detectByBtAudio();
        if (! product::isDetected())
        {
            ORN_LOG_ERROR ("Cannot proceed with ESP32 update: device model not identified");
            return std::make_unique<PrepFinished> (std::nullopt);
        }
        // With several devices attached, the command port (and through it the module's port) is picked below
        // the hub of the identified device, as the firmware half does; otherwise the module of one device
        // and the MCU of another could be written.
        cdc::setAnchorHubId (usb::getBtAudioHubId (product::kMakerVendorId).value_or (""));
        if (! flow::moduleFilesSound() || ! flow::mcuFilesSound())
            return std::make_unique<FilesDamaged>();

        // A port the updater may not open would only make the version queries below wait out their retries.
        if (auto problem = setup_check::beforeDfuCommand())
            return problem;
        // A command port that has only just appeared may not answer the first query: a late answer is not a
        // missing version, so the query is repeated as long as the module's port would be searched for.
        const auto deviceVersion = flow::getMcuVersionWithRetry();
        const auto imageVersion = dfu::getVersionInfo();
        if (flow::isDowngrade (imageVersion,
                               deviceVersion.hasValue() ? std::optional (deviceVersion.value()) : std::nullopt))
        {
            ORN_LOG_WARN ("MCU downgrade detected; aborting before ESP32 update");
            return std::make_unique<DowngradeDetected>();
        }
        return probeModule (getEspPortWithRetry());
    }

    if (! product::isDetected())
        flow::detectByLumetAudio();
    if (! product::isDetected())
    {
        ORN_LOG_ERROR ("Cannot proceed: Lumet device not identified");
        return std::make_unique<PrepFinished> (std::nullopt);
    }
    // The identified Lumet's hub: its DFU-mode device, later, is the one written.
    cdc::setAnchorHubId (usb::getLumetAudioHubId().value_or (""));
    if (! flow::moduleFilesSound() || ! flow::mcuFilesSound())
        return std::make_unique<FilesDamaged>();
    return probeModule (cdc::getLumetEspPort());
}

} // namespace

void StartUpdateCoreState::enter() const
{
    // Shown at once, and again with the model's picture and name once the model is identified.
    auto* host = engine;
    const auto showPage = [host] {
        host->pages().showStartPage (Pages::ImageStatus::Connect, "", text::english::getCoreUpdateDescription(),
                                     "Next");
    };
    showPage();
    host->pages().identifyAndRefreshConnectPage (true, showPage);
    // With several devices attached the owner is asked to leave one before pressing anything.
    host->addTask (
        [host]
        {
            if (flow::severalDevicesAttached())
                host->triggerWith (std::make_unique<SeveralDevicesAttached>());
        });
}

std::unique_ptr<State> StartUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, clone());
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateCoreState> (engine);
    return nullptr;
}

void PrepareUpdateCoreState::enter() const
{
    // A new start (a device swapped during the run): its writes begin anew.
    engine->endWrites();
    engine->pages().showCheckPage ("Checking the Wireless Module ...");
    auto* host = engine;
    host->addTask ([host] { host->triggerWith (prepareCoreUpdate()); });
}

std::unique_ptr<State> PrepareUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateCoreState> (engine));
    if (const auto* problem = dynamic_cast<const SetupProblem*> (&event))
        return problem->failurePage (engine, std::make_unique<StartUpdateCoreState> (engine));
    if (dynamic_cast<const DowngradeDetected*> (&event) != nullptr)
        return std::make_unique<FailureState> (engine, nullptr, ErrorCode::FirmwareNewerThanUpdater, "");
    if (dynamic_cast<const FilesDamaged*> (&event) != nullptr)
        return makeFilesDamagedFailure (engine);
    if (const auto* found = dynamic_cast<const FoundInUpdateMode*> (&event))
        return std::make_unique<RecoverFirmwareState> (engine, found->versionInfo);

    if (const auto* prepared = dynamic_cast<const PrepFinished*> (&event))
    {
        if (prepared->versionInfo)
            return std::make_unique<WaitUpdateCoreState> (engine, *prepared->versionInfo);

        engine->pages().popupMessage ("Cannot detect the device!", 5000);
        return std::make_unique<FailureState> (engine, std::make_unique<StartUpdateCoreState> (engine),
                                               ErrorCode::WirelessModuleNotDetected, text::english::kConnectHint);
    }
    return nullptr;
}

void WaitUpdateCoreState::enter() const
{
    engine->pages().showInfoPage (versionInfo, "Update Wireless Module");
}

std::unique_ptr<State> WaitUpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return flow::beforeWrite (engine, std::make_unique<UpdateCoreState> (engine, versionInfo));
    return nullptr;
}

void UpdateCoreState::enter() const
{
    engine->pages().writeStarting (Pages::Write::Module);
    engine->pages().showUpdatePage ("Updating the Wireless Module ...", text::english::getCoreInstallDescription());

    auto* host = engine;
    host->addTask (
        [host]
        {
            if (flow::severalDevicesAttached())
            {
                host->triggerWith (std::make_unique<SeveralDevicesAttached>());
                return;
            }
            // The device may have been swapped since the preparation (a Retry after a failed write): the module
            // is written only when the attached device is still the model whose images were prepared.
            const auto* attached = flow::observeModel();
            if (attached != &getProductConfig())
            {
                ORN_LOG_WARN ("Attached device is {}, not the prepared {}; preparing again",
                              attached != nullptr ? attached->displayName : std::string ("not identified"),
                              getProductConfig().displayName);
                host->triggerWith (std::make_unique<WrongModelDetected>());
                return;
            }
            if (! flow::moduleFilesSound())
            {
                host->triggerWith (std::make_unique<FilesDamaged>());
                return;
            }
            const auto port = getProductConfig().isKorvanFamily() ? getEspPortWithRetry() : cdc::getLumetEspPort();
            std::string error;
            const bool ok = esp::updateFirmware (port, flow::progressTo (host), &error, flow::retryNoticeTo (host));
            host->triggerWith (std::make_unique<TaskFinished> (ok, std::move (error)));
        });
}

std::unique_ptr<State> UpdateCoreState::transition (const Event& event) const
{
    if (dynamic_cast<const SeveralDevicesAttached*> (&event) != nullptr)
        return std::make_unique<SeveralDevicesState> (engine, std::make_unique<StartUpdateCoreState> (engine));
    // Another device than the prepared one: a new start as that device, from its preparation.
    if (dynamic_cast<const WrongModelDetected*> (&event) != nullptr)
        return std::make_unique<PrepareUpdateCoreState> (engine);
    if (dynamic_cast<const FilesDamaged*> (&event) != nullptr)
        return makeFilesDamagedFailure (engine);

    const auto* finished = dynamic_cast<const TaskFinished*> (&event);
    if (finished == nullptr)
        return nullptr;
    if (finished->success)
        return std::make_unique<StartUpdateFwState> (engine);

    engine->pages().popupMessage ("Failed to update wireless module!", 5000);
    return std::make_unique<FailureState> (engine, std::make_unique<WaitUpdateCoreState> (engine, versionInfo),
                                           ErrorCode::WirelessModuleUpdateFailed, finished->message);
}

namespace version_gate
{

std::vector<std::int64_t> parse (const std::string& text)
{
    const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };

    std::size_t begin = 0;
    while (begin < text.size() && isBlank (text[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < text.size() && ! isBlank (text[end]) && text[end] != ',')
        ++end;
    if (begin == end)
        return {};

    const std::string_view token (text.data() + begin, end - begin);
    if (token.find ('.') == std::string_view::npos)
        return {};

    std::vector<std::int64_t> numbers;
    std::size_t fieldStart = 0;
    for (;;)
    {
        const auto dot = token.find ('.', fieldStart);
        const auto field =
            token.substr (fieldStart, dot == std::string_view::npos ? std::string_view::npos : dot - fieldStart);
        if (field.empty())
            return {};

        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        std::int64_t value = 0;
        for (const char c : field)
        {
            if (c < '0' || c > '9')
                return {};
            const int digit = c - '0';
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
        }
        numbers.push_back (value);

        if (dot == std::string_view::npos)
            break;
        fieldStart = dot + 1;
    }
    return numbers;
}

std::optional<int> compare (const std::string& lhs, const std::string& rhs)
{
    const auto a = parse (lhs);
    const auto b = parse (rhs);
    if (a.empty() || b.empty())
        return std::nullopt;

    for (std::size_t i = 0; i < std::max (a.size(), b.size()); ++i)
    {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

} // namespace version_gate
