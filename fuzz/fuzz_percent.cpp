// Progress percentages in a flashing program's output: the result is -1 or 0 to 100, -1 exactly when no
// '%' has digits before it (over spaces) that make at most 100, and text after the last '%' changes nothing.

#include "FuzzSupport.h"
#include "wrapper/Subprocess.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_support::textFromOutput (fuzz_support::bytesView (data, size));
    const int percent = parseLastPercent (text);
    FUZZ_CHECK (percent >= -1 && percent <= 100);
    if (! text.containsChar ('%'))
        FUZZ_CHECK (percent == -1);

    // Text without '%' appended changes nothing; a valid percentage appended wins.
    FUZZ_CHECK (parseLastPercent (text + " x") == percent);
    FUZZ_CHECK (parseLastPercent (text + " 42 %") == 42);
    // An out-of-range number does not reset an earlier percentage.
    FUZZ_CHECK (parseLastPercent (text + " 1000%") == percent);
    return 0;
}
