// The USB registry listing (node lines and "idVendor" = 11225 property lines) as arbitrary text, read into device
// records: every node line gives one record, parents come before their children and sit higher in the tree, the
// queries agree with each other, and answers are ids of the catalogue.

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "Identification.h"
#include "wrapper/UsbDriverWrapper_mac.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace listing = usb::listing;

    FuzzedDataProvider input (data, size);
    const auto vid = input.ConsumeBool() ? product::kMakerVendorId : input.ConsumeIntegral<std::uint16_t>();
    const auto pid = input.ConsumeIntegral<std::uint16_t>();
    const auto text = fuzz_support::textFromOutput (input.ConsumeRemainingBytesAsString()).toStdString();
    const auto devices = usb::ioreg::parseUsbListing (text);

    // A node line gives a record, and so do the lines above the first one when the last id line of either name
    // there gives an id of 16 bits.
    std::size_t nodeLines = 0;
    std::optional<int> vendorAbove;
    std::optional<int> productAbove;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto view = line.toStdString();
        const bool isNodeLine = view.find ("+-o") != std::string::npos;
        nodeLines += isNodeLine ? 1 : 0;
        for (auto [name, above] : {std::pair{"idVendor", &vendorAbove}, std::pair{"idProduct", &productAbove}})
        {
            const auto value = usb::ioreg::parseIdValue (view, name);
            FUZZ_CHECK (value.has_value() == (view.find (std::string ("\"") + name + "\" = ") != std::string::npos));
            FUZZ_CHECK (! value || *value >= 0);
            if (value && nodeLines == 0)
                *above = value;
        }
    }
    const auto isId = [] (const std::optional<int>& value) { return value && *value <= 0xFFFF; };
    FUZZ_CHECK (devices.size() == nodeLines + (isId (vendorAbove) || isId (productAbove) ? 1 : 0));
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto& device = devices[i];
        FUZZ_CHECK (device.depth >= 0);
        if (device.parent)
        {
            FUZZ_CHECK (*device.parent < i);
            FUZZ_CHECK (devices[*device.parent].depth < device.depth);
        }
        FUZZ_CHECK (device.path.empty() && device.hubId.empty() && device.nodePath.empty());
    }

    const std::array<std::uint16_t, 1> onePid{pid};
    const bool present = listing::allHavingDriver (devices, vid, pid);
    FUZZ_CHECK (present == listing::anyDevicePresent (devices, vid, onePid));
    FUZZ_CHECK (! listing::anyDevicePresent (devices, vid, {}));
    if (present)
        FUZZ_CHECK (listing::anyDeviceWithVid (devices, vid));

    const auto btPid = listing::findBtAudioPid (devices, vid);
    FUZZ_CHECK (btPid.has_value() == listing::anyDevicePresent (devices, vid, product::getBtAudioPids()));
    if (btPid)
    {
        FUZZ_CHECK (*btPid == 0x0503 || *btPid == 0x0501);
        FUZZ_CHECK (listing::anyDeviceWithVid (devices, vid));
        FUZZ_CHECK (listing::allHavingDriver (devices, vid, *btPid));
    }

    if (const auto id = listing::findLumetAudioId (devices))
    {
        const auto known = product::getLumetAudioIds();
        FUZZ_CHECK (std::find (known.begin(), known.end(), *id) != known.end());
        // The identification finds a device wherever one of the table's audio functions is listed.
        FUZZ_CHECK (identify::identifyDevice (devices, product::getModels()).has_value());
    }
    return 0;
}
