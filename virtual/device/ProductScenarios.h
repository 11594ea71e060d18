#pragma once

// Named scenarios for running one virtual product, e.g. in a demo: "<slug>" for a product without
// faults, "<slug>/<fault>" for one with a fault ("korvan-50/no-esp", "lumet-bryn/dfu-busy").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "virtual/device/ToolScenario.h"
#include "virtual/device/VirtualProduct.h"

namespace virtual_device
{

struct ProductScenario
{
    std::string name;
    Model model = Model::korvan50;
    /** The product's options; toolEventsFile is left for the caller (ToolScenario::eventsPath()). */
    ProductOptions options;
    /** The stand-in tools' scenario text for ToolScenario. */
    std::string toolScenario;
};

/** The faults a scenario name may carry after the slug, each with a line saying what it does. */
const std::vector<std::pair<std::string, std::string>>& scenarioFaults();

/** Every scenario name: each model's slug alone and with each fault that applies to its family. */
std::vector<std::string> scenarioNames();

std::optional<ProductScenario> findScenario (std::string_view name);

/** What a program started from this process needs in its environment to see the testbed and the scenario:
    LD_PRELOAD (the testbed's preloads), UMOCKDEV_DIR and KORVAN_SIM_SCENARIO, as name and value pairs. */
std::vector<std::pair<std::string, std::string>> childEnvironment (const UsbTestbed& testbed,
                                                                   const ToolScenario& scenario);

/** This process's environment as "NAME=value" entries for a program it starts: the variables of set replace
    those of the same name, and the restart marker of UsbTestbed::restartWithPreloads is left out. */
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& set);

} // namespace virtual_device
