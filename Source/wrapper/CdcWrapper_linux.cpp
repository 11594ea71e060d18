// The USB location of a serial port from sysfs, in the registry form of the other platform.

#include "wrapper/CdcWrapper.h"

#include <fmt/format.h>

#include "wrapper/UsbDriverWrapper_linux.h"

namespace cdc::detail
{

juce::String queryLocationId (const std::string& path)
{
    const auto dir = usb::sysfs::usbDeviceDirOfPort (path);
    if (! dir)
        return {};

    std::optional<int> bus;
    if (const auto text = usb::sysfs::readAttribute (*dir, "busnum"))
        bus = juce::String (*text).getIntValue();

    const auto location = usb::sysfs::locationIdOf (dir->substr (dir->rfind ('/') + 1), bus);
    if (! location)
        return {};
    return juce::String (fmt::format ("0x{:08X}", *location));
}

} // namespace cdc::detail
