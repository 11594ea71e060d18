// The list fields of a product row (PID lists and audio ids) on arbitrary text: items are non-empty views
// into the text without commas, parsePidList agrees with splitList and parseHex item by item, and
// parseIdList keeps exactly the items whose parts parse.

#include <algorithm>

#include "FuzzSupport.h"
#include "ProductConfig.h"

namespace
{

bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What a hexadecimal number is: leading zeros, then at most four significant digits (anything may follow).
void checkHex (std::string_view text)
{
    const auto value = ProductConfig::parseHex (text);
    const auto zeros = std::min (text.find_first_not_of ('0'), text.size());
    const auto rest = text.substr (zeros);
    const auto digits = std::min (std::find_if_not (rest.begin(), rest.end(), isHexDigit) - rest.begin(),
                                  static_cast<std::ptrdiff_t> (rest.size()));
    const bool parses = ! text.empty() && isHexDigit (text.front()) && digits <= 4;
    FUZZ_CHECK (value.has_value() == parses);
    if (value && digits > 0)
        FUZZ_CHECK (*value ==
                    std::stoul (std::string (rest.substr (0, static_cast<std::size_t> (digits))), nullptr, 16));
    if (value && digits == 0)
        FUZZ_CHECK (*value == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (fuzz_support::bytesView (data, size));

    checkHex (text);

    const auto items = ProductConfig::splitList (text);
    std::string joined;
    for (const auto item : items)
    {
        FUZZ_CHECK (! item.empty());
        FUZZ_CHECK (item.find (',') == std::string_view::npos);
        FUZZ_CHECK (item.data() >= text.data() && item.data() + item.size() <= text.data() + text.size());
        joined += item;
        checkHex (item);
    }
    // Nothing but commas is dropped.
    std::string withoutCommas = text;
    std::erase (withoutCommas, ',');
    FUZZ_CHECK (joined == withoutCommas);

    std::vector<std::uint16_t> expectedPids;
    for (const auto item : items)
        if (const auto value = ProductConfig::parseHex (item))
            expectedPids.push_back (*value);
    FUZZ_CHECK (ProductConfig::parsePidList (text) == expectedPids);

    std::vector<ProductConfig::UsbId> expectedIds;
    for (const auto item : items)
    {
        const auto colon = item.find (':');
        const auto vid = colon == std::string_view::npos ? std::optional<std::uint16_t> (product::kMakerVendorId)
                                                         : ProductConfig::parseHex (item.substr (0, colon));
        const auto pid = ProductConfig::parseHex (colon == std::string_view::npos ? item : item.substr (colon + 1));
        if (vid && pid)
            expectedIds.push_back ({*vid, *pid});
    }
    FUZZ_CHECK (ProductConfig::parseIdList (text) == expectedIds);
    return 0;
}
