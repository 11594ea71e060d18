// The USB registry listing (node lines and "idVendor" = 11225 property lines) as arbitrary text: the queries
// agree with each other, answers are ids of the catalogue, and a key is only found where its text is.

#include <algorithm>
#include <array>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "wrapper/UsbDriverWrapper.h"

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
    const auto text = fuzz_support::textFromOutput (input.ConsumeRemainingBytesAsString());

    const std::array<std::uint16_t, 1> onePid{pid};
    const bool present = listing::allHavingDriver (text, vid, pid);
    FUZZ_CHECK (present == listing::anyDevicePresent (text, vid, onePid));
    FUZZ_CHECK (! listing::anyDevicePresent (text, vid, {}));
    if (present)
        FUZZ_CHECK (listing::anyDeviceWithVid (text, vid));

    const auto btPid = listing::findBtAudioPid (text, vid);
    FUZZ_CHECK (btPid.has_value() == listing::anyDevicePresent (text, vid, product::getBtAudioPids()));
    if (btPid)
    {
        FUZZ_CHECK (*btPid == 0x0503 || *btPid == 0x0501);
        FUZZ_CHECK (listing::anyDeviceWithVid (text, vid));
        FUZZ_CHECK (listing::allHavingDriver (text, vid, *btPid));
    }

    if (const auto id = listing::findLumetAudioId (text))
    {
        const auto known = product::getLumetAudioIds();
        FUZZ_CHECK (std::find (known.begin(), known.end(), *id) != known.end());
    }

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        for (const char* name : {"idVendor", "idProduct"})
        {
            const auto value = listing::parseIdValue (line, name);
            FUZZ_CHECK (value.has_value() == line.contains (juce::String ("\"") + name + "\" = "));
            FUZZ_CHECK (! value || *value >= 0);
            const auto key = listing::makeIdKey (name, pid);
            if (listing::carriesKey (line, key))
                FUZZ_CHECK (line.contains (key));
        }
    }
    return 0;
}
