// What the updater reads from esptool besides the write's progress, in both generations' words: the version that
// decides the dialect, and whether a probe found the ESP32-S3.

#include <algorithm>

#include "FuzzSupport.h"
#include "wrapper/EspWrapper.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_support::textFromOutput (fuzz_support::bytesView (data, size));

    // A version is dotted decimal numbers named by an esptool banner in the text; only 4.7 and later 4.x and 5.x
    // have a dialect.
    if (const auto version = esp::detail::versionIn (text))
    {
        FUZZ_CHECK (! version->empty() && version->find ('.') != std::string::npos);
        FUZZ_CHECK (
            std::all_of (version->begin(), version->end(), [] (char c) { return c == '.' || (c >= '0' && c <= '9'); }));
        if (const auto dialect = esp::detail::dialectOf (*version))
            FUZZ_CHECK (*dialect == esp::Dialect::v5 ? version->starts_with ("5.") : version->starts_with ("4."));
    }

    // 5.x's "Chip type:" field on a line of its own is found after whatever came before, an unfinished colour
    // sequence included; without the chip's name nothing is found.
    if (! text.contains ("ESP32-S3"))
        FUZZ_CHECK (! esp::detail::probeFoundChip (esp::Dialect::v5, text));
    FUZZ_CHECK (esp::detail::probeFoundChip (esp::Dialect::v5, text + "\nChip type:          ESP32-S3 (QFN56)\n"));
    return 0;
}
