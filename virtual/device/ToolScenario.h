#pragma once

// The scenario file of the stand-in flashing programs (keys at the top of virtual/tools/Esptool.cpp and
// DfuUtil.cpp), in a scratch folder of its own, with the run counters and the events file beside it.

#include <string>

namespace virtual_device
{

class ToolScenario
{
public:
    /** Writes text ("key=value" lines) to a new scenario file. */
    explicit ToolScenario (const std::string& text = {});
    /** Removes the folder; empties the variable (no scenario) if exportToEnvironment() set it. */
    ~ToolScenario();
    ToolScenario (const ToolScenario&) = delete;
    ToolScenario& operator= (const ToolScenario&) = delete;

    /** Replaces the scenario; the stand-ins read it at their next start. */
    void write (const std::string& text) const;

    /** The variable that names the scenario to the stand-ins, and its value. */
    static constexpr const char* kVariable = "KORVAN_SIM_SCENARIO";
    const std::string& path() const { return file; }

    /** Where the stand-ins write their events for a virtual product (ProductOptions::toolEventsFile). */
    std::string eventsPath() const;

    /** How often the stand-ins counted a run under the name ("esptool", "dfu-util", "dfu-util-list"). */
    int runs (const std::string& counter) const;

    /** Sets KORVAN_SIM_SCENARIO in this process, so the programs it starts read this scenario. While a testbed
        runs the variable is already there (UsbTestbed reserves it) and only its value changes. */
    void exportToEnvironment();

private:
    std::string folder;
    std::string file;
    bool exported = false;
};

} // namespace virtual_device
