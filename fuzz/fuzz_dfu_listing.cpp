// The DFU tool's listing as arbitrary text: every device found comes from a "Found DFU: [" line, its id and path
// hold no line break and stop at their closing characters, presence agrees with the devices found, and a device
// line added on a line of its own is found last, at its path.

#include <algorithm>

#include "FuzzSupport.h"
#include "wrapper/DfuWrapper.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using dfu::detail::ListedDevice;
    const auto text = fuzz_support::textFromOutput (fuzz_support::bytesView (data, size));
    const auto devices = dfu::detail::parseListing (text);

    std::size_t marks = 0;
    for (auto at = text.indexOf ("Found DFU: ["); at >= 0; at = text.indexOf (at + 1, "Found DFU: ["))
        ++marks;
    FUZZ_CHECK (devices.size() <= marks);
    for (const auto& device : devices)
    {
        FUZZ_CHECK (device.id.find_first_of ("]\r\n") == std::string::npos);
        FUZZ_CHECK (device.path.find_first_of ("\"\r\n") == std::string::npos);
        FUZZ_CHECK (dfu::detail::listingShows (text, {device.id}, device.path));
    }
    FUZZ_CHECK (
        dfu::detail::listingShows (text, {"2bd9:0504"}, std::nullopt) ==
        std::any_of (devices.begin(), devices.end(), [] (const ListedDevice& d) { return d.id == "2bd9:0504"; }));

    const auto more = dfu::detail::parseListing (
        text + "\nFound DFU: [2bd9:0504] ver=0200, devnum=12, cfg=1, intf=0, path=\"1-3.1\", alt=0\n");
    FUZZ_CHECK (more.size() == devices.size() + 1);
    FUZZ_CHECK (! more.empty() && more.back() == (ListedDevice{"2bd9:0504", "1-3.1"}));
    return 0;
}
