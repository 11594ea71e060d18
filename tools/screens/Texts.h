#pragma once

// The texts the wizard shows, taken from the code that builds them, for the pictures the renderer draws.

#include <string>

#include "ProductConfig.h"
#include "state/CdcStates.h"
#include "state/CompleteStates.h"
#include "state/CoreStates.h"
#include "state/FwPrepStates.h"
#include "state/FwUpdateStates.h"
#include "state/Texts.h"
#include "wrapper/EspWrapper.h"

namespace screens
{

inline const std::string kStandardHint = text::english::kConnectHint;
inline const std::string kBusyHint = flash_tool::classifyToolError ("Resource busy").toStdString();
inline const std::string kIncompleteHint = flash_tool::classifyToolError ("A fatal error occurred").toStdString();

inline std::string name()
{
    return getProductConfig().displayName;
}

inline std::string coreUpdateDescription()
{
    return text::english::getCoreUpdateDescription();
}

inline std::string coreInstallDescription()
{
    return text::english::getCoreInstallDescription();
}

inline std::string fwUpdateDescription()
{
    return text::english::getFwUpdateDescription();
}

inline std::string fwInstallDescription()
{
    return text::english::getFwInstallDescription();
}

inline std::string manualDfuDescription()
{
    return text::english::getManualDfuDescription();
}

/** The failure page's body for an error code and a hint, as the failure page builds it. */
inline std::string failureBody (const std::string& hint, ErrorCode code)
{
    return FailureState (nullptr, nullptr, code, hint).getBody();
}

} // namespace screens
