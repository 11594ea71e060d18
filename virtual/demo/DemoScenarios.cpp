/*
 * Turns the short name given on the command line into a complete product scenario. The table pairs
 * each demo name with the product scenario it builds on and what it adds; resolveScenario fetches
 * that base through findScenario and layers the additions on its own copy, while a name outside
 * the table goes to findScenario as it is. needsButtonSequence looks at the resolved scenario
 * rather than its name, so it serves both kinds alike.
 */
#include "virtual/demo/DemoScenarios.h"

#include <algorithm>

namespace demo
{

const std::vector<DemoScenario>& demoScenarios()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Tool text ends in a newline because main may append a step-ms line straight after it.
    static const std::vector<DemoScenario> table{
        {"korvan-50", "a Korvan 50 is updated (the default)", "korvan-50", ""},
        {"korvan-100", "a Korvan 100 is updated", "korvan-100", ""},
        {"lumet-vanta", "a Lumet VANTA is updated; you do its button sequence (Enter here)", "lumet-vanta", ""},
        {"lumet-bryn", "a Lumet Bryn is updated; you do its button sequence (Enter here)", "lumet-bryn", ""},
        {"lumet-corvo", "a Lumet CORVO is updated; you do its button sequence (Enter here)", "lumet-corvo", ""},
        {"downgrade", "a Korvan 50 whose MCU firmware is newer than the updater's: E007, Quit only",
         "korvan-50/mcu-newer", ""},
        {"no-wireless-module", "a Korvan 50 without its wireless module: E001 after about 15 seconds",
         "korvan-50/no-esp", ""},
        {"esp-fails-once",
         "writing the wireless module fails (E003; the updater has already tried twice); Retry succeeds", "korvan-50",
         "esptool=success,stops,stops,success\n"},
        {"dfu-never-appears", "the Korvan 50 never shows up in DFU mode: E005 after two minutes",
         "korvan-50/dfu-never-appears", ""},
        {"dfu-write-fails",
         "the DFU device stalls the download twice (E006; the updater has already tried twice); Retry succeeds",
         "korvan-50", "", [] (virtual_device::ProductOptions& o) { o.dfuFaults.stalledDownloads = 2; }},
        {"unsupported", "a Korvan whose model cannot be identified (no Bluetooth-audio function): E001",
         "korvan-50/no-audio", ""},
        {"dfu-command-fails",
         "the Korvan 50 ignores the enter-DFU command: the updater shows the button sequence (Enter here)",
         "korvan-50/dfu-command-silent", ""},
    };
    return table;
}

std::optional<virtual_device::ProductScenario> resolveScenario (std::string_view name)
{
    const auto& table = demoScenarios();
    const auto entry =
        std::find_if (table.begin(), table.end(), [name] (const DemoScenario& s) { return s.name == name; });
    if (entry == table.end())
        return virtual_device::findScenario (name);

    auto scenario = virtual_device::findScenario (entry->product);
    if (scenario)
    {
        scenario->name = entry->name;
        // Appended rather than assigned, so tool text that the product scenario already carries
        // stays in force.
        scenario->toolScenario += entry->toolText;
        if (entry->adjust)
            entry->adjust (scenario->options);
    }
    return scenario;
}

bool needsButtonSequence (const virtual_device::ProductScenario& scenario)
{
    // Either reason is enough; for the command fault it counts only that one is set, not which.
    return ! virtual_device::identityOf (scenario.model).isKorvan() || scenario.options.dfuCommandFault.has_value();
}

} // namespace demo
