// The version gate on two arbitrary texts (the image's version file and the device's answer): parse never
// throws, a parsed version has at least two non-negative numbers, and compare is an order on valid versions.

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "VersionGate.h"

namespace
{

std::string canonical (const std::vector<std::int64_t>& numbers)
{
    std::string text;
    for (const auto n : numbers)
        text += (text.empty() ? "" : ".") + std::to_string (n);
    return text;
}

void checkParse (const std::string& text)
{
    const auto numbers = version_gate::parse (text);
    if (numbers.empty())
    {
        FUZZ_CHECK (! version_gate::compare (text, "1.0"));
        return;
    }
    FUZZ_CHECK (numbers.size() >= 2);
    for (const auto n : numbers)
        FUZZ_CHECK (n >= 0);
    // A version written back in plain form reads as the same numbers and compares equal, also with a zero
    // field added.
    const auto plain = canonical (numbers);
    FUZZ_CHECK (version_gate::parse (plain) == numbers);
    FUZZ_CHECK (version_gate::compare (text, plain) == 0);
    FUZZ_CHECK (version_gate::compare (plain + ".0", text) == 0);
    FUZZ_CHECK (version_gate::compare (text, text) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto lhs = input.ConsumeRandomLengthString (256);
    const auto rhs = input.ConsumeRemainingBytesAsString();

    checkParse (lhs);
    checkParse (rhs);

    const auto order = version_gate::compare (lhs, rhs);
    const auto reverse = version_gate::compare (rhs, lhs);
    FUZZ_CHECK (order.has_value() == (! version_gate::parse (lhs).empty() && ! version_gate::parse (rhs).empty()));
    FUZZ_CHECK (order.has_value() == reverse.has_value());
    if (order)
    {
        FUZZ_CHECK (*order == -1 || *order == 0 || *order == 1);
        FUZZ_CHECK (*reverse == -*order);
    }
    return 0;
}
