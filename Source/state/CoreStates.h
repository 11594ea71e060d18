#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

namespace version_gate
{
/** The numbers of a dotted version text ("1.2.3"); empty when the text is not a version. */
std::vector<std::int64_t> parse (const std::string& text);

/** +1, 0 or -1 as lhs is the higher, equal or lower version; no value when either is not a version. */
std::optional<int> compare (const std::string& lhs, const std::string& rhs);
} // namespace version_gate
