#pragma once

// The texts the wizard shows, taken from the code that builds them, for the pictures the renderer draws.

#include <string>

#include "MainComponent.h"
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

/** The name of the model the host's run knows (the family's where it knows none). */
inline std::string name (MainComponent& host)
{
    return product::namedRow (host.getEngine().context().model()).displayName;
}

inline std::string coreUpdateDescription (MainComponent& host)
{
    return text::english::getCoreUpdateDescription (host.getEngine().context().model());
}

inline std::string coreInstallDescription (MainComponent& host)
{
    return text::english::getCoreInstallDescription (host.getEngine().context().model());
}

inline std::string fwUpdateDescription (MainComponent& host)
{
    return text::english::getFwUpdateDescription (host.getEngine().context().model());
}

inline std::string fwInstallDescription (MainComponent& host)
{
    return text::english::getFwInstallDescription (host.getEngine().context().model());
}

inline std::string manualDfuDescription (MainComponent& host)
{
    return text::english::getManualDfuDescription (host.getEngine().context().model());
}

/** The failure page's body for an error code and a hint, as the failure page builds it. */
inline std::string failureBody (const std::string& hint, ErrorCode code)
{
    return FailureState (nullptr, nullptr, code, hint).getBody();
}

} // namespace screens
