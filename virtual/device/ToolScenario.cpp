#include "virtual/device/ToolScenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "virtual/tools/ToolEvents.h"

namespace virtual_device
{

ToolScenario::ToolScenario (const std::string& text)
{
    const auto base = std::filesystem::temp_directory_path() / "korvan-scenario-XXXXXX";
    std::string pattern = base.string();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a scenario folder below " + base.parent_path().string());
    folder = pattern;
    file = folder + "/scenario.txt";
    write (text);
}

ToolScenario::~ToolScenario()
{
    // Emptied, not removed: removing shifts the environment's entries under a testbed thread that may be reading
    // them (see UsbTestbed.cpp). An empty value means no scenario to the stand-ins.
    if (exported)
        ::setenv (kVariable, "", 1);
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

void ToolScenario::write (const std::string& text) const
{
    // Written beside and renamed, so a stand-in starting meanwhile reads the old or the new text whole.
    const auto next = file + ".new";
    std::ofstream (next, std::ios::trunc) << text << (text.empty() || text.back() == '\n' ? "" : "\n");
    std::filesystem::rename (next, file);
}

std::string ToolScenario::eventsPath() const
{
    return file + tool_events::kToolEventsSuffix;
}

int ToolScenario::runs (const std::string& counter) const
{
    std::ifstream in (file + ".runs");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (counter + "=", 0) == 0)
            return std::atoi (line.c_str() + counter.size() + 1);
    return 0;
}

void ToolScenario::exportToEnvironment()
{
    ::setenv (kVariable, file.c_str(), 1);
    exported = true;
}

} // namespace virtual_device
