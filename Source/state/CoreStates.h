#pragma once

#include "state/State.h"

/** Connect page: the flow's first state. */
class StartUpdateCoreState final : public CloneableState<StartUpdateCoreState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

namespace text::english
{
std::string getCoreUpdateDescription();
}
