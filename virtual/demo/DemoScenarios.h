#pragma once

// The demo's scenarios: a short name that picks the model and what goes wrong, each made from a
// virtual product scenario (virtual/device/ProductScenarios.h), sometimes with a stand-in tool outcome or a
// device fault of its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual/device/ProductScenarios.h"

namespace demo
{

struct DemoScenario
{
    std::string name;
    std::string summary;  // one line: what the user will see
    std::string product;  // the product scenario it starts from ("korvan-50", "korvan-50/no-esp")
    std::string toolText; // added to the stand-ins' scenario
    /** Changes to the product's options (faults of the DFU-mode device), if any. */
    std::function<void (virtual_device::ProductOptions&)> adjust = {};
};

inline constexpr std::string_view kDefaultScenario = "korvan-50";

const std::vector<DemoScenario>& demoScenarios();

/** The product scenario a name stands for: a demo scenario's name, or any product scenario name. */
std::optional<virtual_device::ProductScenario> resolveScenario (std::string_view name);

/** Whether the user has to do the button sequence in this scenario (a Lumet, or a failed DFU command). */
bool needsButtonSequence (const virtual_device::ProductScenario& scenario);

} // namespace demo
