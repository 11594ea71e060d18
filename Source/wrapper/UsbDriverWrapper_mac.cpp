// The USB device tree as the system registry tool prints it.

#include "wrapper/UsbDriverWrapper.h"

#include "wrapper/Subprocess.h"

namespace usb
{

namespace detail
{

const char* const kListingSource = "macOS";

juce::String queryUsbListing()
{
    const juce::StringArray args{"bash", "-c", "ioreg -p IOUSB -l -w0 | grep -E '[+]-o|\"idVendor\"|\"idProduct\"'"};
    return executeCmdAndGetOutput (args, {}).output;
}

} // namespace detail

std::optional<std::string> getBtAudioHubId (std::uint16_t)
{
    return std::nullopt;
}

std::optional<std::string> getLumetAudioHubId()
{
    return std::nullopt;
}

std::optional<std::string> getDeviceHubId (std::uint16_t, std::span<const std::uint16_t>)
{
    return std::nullopt;
}

bool isOnSameHub (const std::string&, const std::string&)
{
    return true;
}

std::optional<std::string> getPortHubId (const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> findDevicePathOnHub (std::uint16_t, std::span<const std::uint16_t>, const std::string&)
{
    return std::nullopt;
}

} // namespace usb
