/*
 * Turns what the port access check and the ESP tool check find into the failure a run would end
 * on; an empty result means that the run may go on. Port access is looked at first, so a denied
 * port is reported before an unusable tool.
 */
#include "state/SetupCheck.h"

#include "ProductConfig.h"
#include "state/Failures.h"
#include "state/Texts.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/DeviceAccess.h"
#include "wrapper/EspWrapper.h"

namespace
{

std::optional<Failure> accessProblem (std::initializer_list<std::optional<std::string>> paths, Failure::Retry retry)
{
    if (auto hint = device_access::deniedHint (paths))
        return failure::deviceAccessDenied (std::move (*hint), retry);
    return std::nullopt;
}

} // namespace

namespace setup_check
{

std::optional<Failure> beforeModuleUpdate (const std::optional<std::string>& modulePort)
{
    // Other models have no command port looked up; an empty path takes its place in the list.
    const auto commandPort = getProductConfig().isKorvanFamily() ? cdc::getCdcPortName() : std::nullopt;
    if (auto problem = accessProblem ({commandPort, modulePort}, Failure::Retry::moduleHalf))
        return problem;
    // A refusal in the launcher's own words takes precedence over the hint built from the program
    // and version found.
    if (auto unusable = esp::checkTool())
        return failure::esptoolUnusable (
            unusable->refusal ? *unusable->refusal
                              : text::english::getUnusableEsptoolHint (unusable->program, unusable->version));
    return std::nullopt;
}

std::optional<Failure> beforeDfuCommand (Failure::Retry retry)
{
    return accessProblem ({cdc::getCdcPortName()}, retry);
}

} // namespace setup_check
