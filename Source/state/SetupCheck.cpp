#include "state/SetupCheck.h"

#include "Pages.h"
#include "ProductConfig.h"
#include "state/Engine.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DeviceAccess.h"
#include "wrapper/EspWrapper.h"

namespace
{

std::unique_ptr<SetupProblem> accessProblem (std::initializer_list<std::optional<std::string>> paths)
{
    if (auto hint = device_access::deniedHint (paths))
        return std::make_unique<SetupProblem> (ErrorCode::UsbDriverInstallFailed, "Cannot open the device!",
                                               std::move (*hint));
    return nullptr;
}

} // namespace

std::unique_ptr<State> SetupProblem::failurePage (Engine* host, std::unique_ptr<State> retry) const
{
    host->pages().popupMessage (toast, 5000);
    return std::make_unique<FailureState> (host, std::move (retry), errorCode, hint);
}

namespace setup_check
{

std::unique_ptr<SetupProblem> beforeModuleUpdate (const product::Device& device,
                                                  const std::optional<std::string>& modulePort)
{
    const auto commandPort = device.model.isKorvanFamily() ? cdc::getCdcPortName (device) : std::nullopt;
    if (auto problem = accessProblem ({commandPort, modulePort}))
        return problem;
    if (auto unusable = esp::checkTool())
        return std::make_unique<SetupProblem> (
            ErrorCode::EsptoolUnusable, "Cannot use esptool!",
            unusable->refusal ? *unusable->refusal
                              : text::english::getUnusableEsptoolHint (unusable->program, unusable->version));
    return nullptr;
}

std::unique_ptr<SetupProblem> beforeDfuCommand (const product::Device& device)
{
    return accessProblem ({cdc::getCdcPortName (device)});
}

} // namespace setup_check
