#pragma once

#include <memory>

#include "state/CoreStates.h"

namespace flow
{

/** The first state of a run: the connect page. A FlowEngine::StateFactory, for the application and for whatever
    starts a window or an engine at the beginning of a run. */
inline std::unique_ptr<State> connectPage (Engine* engine)
{
    return std::make_unique<StartUpdateCoreState> (engine);
}

} // namespace flow
