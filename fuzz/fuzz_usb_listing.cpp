// The USB registry listing (node lines and "idVendor" = 11225 property lines) as arbitrary text, read into device
// records: every node line gives one record, parents come before their children and sit higher in the tree, the
// queries agree with each other, and answers are ids of the catalogue.

#include <algorithm>
#include <array>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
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

    // A node line gives a record, and so do lines above the first one that carry an id of 16 bits.
    const auto carriesId = [] (const std::string& line)
    {
        for (const char* name : {"idVendor", "idProduct"})
            if (const auto value = usb::ioreg::parseIdValue (line, name); value && *value <= 0xFFFF)
                return true;
        return false;
    };
    std::size_t nodeLines = 0;
    bool idAboveFirstNode = false;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto view = line.toStdString();
        if (view.find ("+-o") != std::string::npos)
            ++nodeLines;
        else if (nodeLines == 0 && carriesId (view))
            idAboveFirstNode = true;
        for (const char* name : {"idVendor", "idProduct"})
        {
            const auto value = usb::ioreg::parseIdValue (view, name);
            FUZZ_CHECK (value.has_value() == (view.find (std::string ("\"") + name + "\" = ") != std::string::npos));
            FUZZ_CHECK (! value || *value >= 0);
        }
    }
    FUZZ_CHECK (devices.size() == nodeLines + (idAboveFirstNode ? 1 : 0));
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
    FUZZ_CHECK (btPid.has_value() == listing::anyDevicePresent (devices, vid, usb::kBtAudioPids));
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
        FUZZ_CHECK (listing::findLumetAudioDevice (devices) != nullptr);
    }
    return 0;
}
