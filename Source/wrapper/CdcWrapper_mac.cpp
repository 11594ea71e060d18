// The USB location of a serial port from the system registry.

#include "wrapper/CdcWrapper.h"

#include "wrapper/ListingCount.h"
#include "wrapper/Subprocess.h"

namespace cdc::detail
{

juce::String queryLocationId (const std::string& path)
{
    listing_count::noteSerialRegistryQuery();
    return executeCmdAndGetOutput (locationQueryCommand (path), {}).output.trim();
}

} // namespace cdc::detail
