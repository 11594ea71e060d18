// The USB location of a serial port from the system registry.

#include "wrapper/CdcWrapper.h"

#include "wrapper/Subprocess.h"

namespace cdc::detail
{

juce::String queryLocationId (const std::string& path)
{
    return executeCmdAndGetOutput (locationQueryCommand (path), {}).output.trim();
}

} // namespace cdc::detail
