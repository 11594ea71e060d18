/*
 * Turns a scenario name such as "model/fault" into the settings of a simulated product, and builds
 * the environment for programs run against it. One table holds the faults, and the listings and
 * the lookup both read it, so a fault added there is offered and found without further changes. A
 * lookup starts from a default scenario for the model and lets the chosen entry alter it. The
 * environment helpers work in two steps: one gives the variables a child needs, the other merges
 * them into a copy of this process's environment.
 */
#include "virtual/device/ProductScenarios.h"

#include <algorithm>
#include <functional>

#include <unistd.h> // environ

namespace virtual_device
{

namespace
{

// Every program that tries: a fault that does not wear off.
constexpr int kAlways = 1000000;

// One row of the table. The apply function receives a scenario with its name and model already set
// and changes only what its fault needs. Rows with korvanOnly set are left out of the names of
// other models and refused for them.
struct FaultEntry
{
    const char* name;
    const char* what;
    bool korvanOnly;
    std::function<void (ProductScenario&)> apply;
};

const std::vector<FaultEntry>& faultTable()
{
    // Built once, on first use, and kept for the life of the process, so references to it stay
    // valid. Row order is the order in which the listings show the faults. The limit of 20000
    // bytes for "dfu-gone" lets nine full blocks of 2048 through (18432) and stops the tenth, so
    // it needs an image larger than 20000 bytes to take effect.
    static const std::vector<FaultEntry> table{
        {"off", "switched off: nothing on the bus", false, [] (auto& s) { s.options.startMode = Mode::off; }},
        {"in-update-mode", "left in firmware update mode by an update that did not finish", false,
         [] (auto& s) { s.options.startMode = Mode::dfu; }},
        {"no-esp", "no ESP32-S3 serial port", false, [] (auto& s) { s.options.withEsp = false; }},
        {"no-audio", "no Bluetooth-audio (Korvan) or USB-audio (Lumet) function", false,
         [] (auto& s) { s.options.withAudio = false; }},
        {"no-command-port", "no serial command port", true, [] (auto& s) { s.options.withCommandPort = false; }},
        {"mcu-newer", "the MCU reports 9.9.9, newer than the image", true,
         [] (auto& s) { s.options.mcuVersion = "9.9.9"; }},
        {"mcu-query-fails", "the MCU does not answer version queries", true,
         [] (auto& s) { s.options.queryFault = Fault::silence; }},
        {"dfu-command-silent", "the MCU ignores the enter-DFU command", true,
         [] (auto& s) { s.options.dfuCommandFault = Fault::silence; }},
        {"dfu-port-gone", "the command port hangs up at the enter-DFU command", true,
         [] (auto& s) { s.options.dfuCommandFault = Fault::hangUp; }},
        {"dfu-ack-cut", "the MCU sends part of its enter-DFU acknowledgement and leaves the bus for DFU mode", true,
         [] (auto& s) { s.options.dfuCommandFault = Fault::partialGone; }},
        {"dfu-never-appears", "no DFU device appears after leaving normal mode", false,
         [] (auto& s) { s.options.dfuDeviceAppears = false; }},
        {"dfu-not-listed", "the DFU device reports no DFU interface: dfu-util lists no device", false,
         [] (auto& s) { s.options.dfuFaults.unlisted = true; }},
        {"esptool-busy", "esptool finds the module's port busy when writing", false,
         [] (auto& s) { s.toolScenario += "esptool=success,busy\n"; }},
        {"esptool-stops", "the module stops responding while it is written", false,
         [] (auto& s) { s.toolScenario += "esptool=success,stops\n"; }},
        {"dfu-busy", "dfu-util cannot claim the DFU interface", false,
         [] (auto& s) { s.options.dfuFaults.busyClaims = kAlways; }},
        {"dfu-download-error", "the DFU device stalls the download", false,
         [] (auto& s) { s.options.dfuFaults.stalledDownloads = kAlways; }},
        {"dfu-gone", "the DFU device leaves the bus half way through the download", false,
         [] (auto& s) { s.options.dfuFaults.goneAfterBytes = 20000; }},
        {"dfu-reset-at-leave",
         "the DFU device resets at once on the leave request: dfu-util exits 74 after its "
         "success line",
         false, [] (auto& s) { s.options.dfuFaults.resetAtLeave = true; }},
    };
    return table;
}

} // namespace

// Lists every fault once, without regard to the model. A caller that needs only valid combinations
// should use scenarioNames().
const std::vector<std::pair<std::string, std::string>>& scenarioFaults()
{
    static const auto list = []
    {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : faultTable())
            entries.emplace_back (entry.name, entry.what);
        return entries;
    }();
    return list;
}

std::vector<std::string> scenarioNames()
{
    std::vector<std::string> names;
    for (const auto model : allModels())
    {
        const auto identity = identityOf (model);
        // The bare slug comes first and names the model without a fault.
        names.push_back (identity.config->slug);
        // Applies the same korvanOnly test as findScenario(), so every name listed here can also
        // be looked up. The two must change together.
        for (const auto& entry : faultTable())
            if (identity.isKorvan() || ! entry.korvanOnly)
                names.push_back (identity.config->slug + "/" + entry.name);
    }
    return names;
}

std::optional<ProductScenario> findScenario (std::string_view name)
{
    // Splits at the first slash, so a slug must not contain one. Without a slash, npos makes
    // substr() return the whole name as the slug.
    const auto slash = name.find ('/');
    const auto model = modelBySlug (name.substr (0, slash));
    if (! model)
        return std::nullopt;

    ProductScenario scenario;
    scenario.name = std::string (name);
    scenario.model = *model;
    if (slash == std::string_view::npos)
        return scenario;

    // A name that ends in the slash leaves an empty fault, which matches no row and is refused
    // instead of being taken for the plain model.
    const auto fault = name.substr (slash + 1);
    const auto& table = faultTable();
    const auto entry =
        std::find_if (table.begin(), table.end(), [fault] (const FaultEntry& e) { return e.name == fault; });
    if (entry == table.end() || (entry->korvanOnly && ! identityOf (*model).isKorvan()))
        return std::nullopt;
    entry->apply (scenario);
    return scenario;
}

// Holds only the paths of the testbed and the tool scenario, so both must still exist when the
// child reads them. The list is not a complete environment; environmentWith() adds the inherited
// variables.
std::vector<std::pair<std::string, std::string>> childEnvironment (const UsbTestbed& testbed,
                                                                   const ToolScenario& scenario)
{
    return {{"LD_PRELOAD", KORVAN_TESTBED_PRELOAD},
            {"UMOCKDEV_DIR", testbed.rootDir()},
            {ToolScenario::kVariable, scenario.path()}};
}

// Inherited entries that are about to be set are dropped before the new ones are appended, because
// a name that appears twice may be read either way by a program. This process's own environment is
// not changed.
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& set)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        // Compares the full name before the equals sign, so setting LD_PRELOAD does not remove a
        // variable whose name only begins with it. An entry without an equals sign counts as a
        // name as a whole.
        const auto name = entry.substr (0, entry.find ('='));
        // The testbed's restart marker is removed even when the caller does not set it, so a child
        // does not inherit it from this process.
        const bool replaced = name == UsbTestbed::kRestartedVariable ||
                              std::any_of (set.begin(), set.end(), [&] (const auto& s) { return s.first == name; });
        if (! replaced)
            entries.push_back (entry);
    }
    for (const auto& [name, value] : set)
        entries.push_back (name + "=" + value);
    return entries;
}

} // namespace virtual_device
