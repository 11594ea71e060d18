// Values read from the Linux USB registry (sysfs): attribute files of any content are read and trimmed
// without reading past what was written, ids are hexadecimal up to 0xFFFF, device names are a bus number and
// port numbers, and a location packs them as the other platform's locationID.

#include <algorithm>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "wrapper/UsbDriverWrapper_linux.h"

namespace
{

// Blank lets hexadecimal digits of either case through and nothing else: no sign, no "0x" prefix
// and no white space, so a text holding one of these must be refused by parseId.
bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Checks parseId in both directions: an accepted text must be all hexadecimal digits with the
// value std::stoul gives, and a refused text of such digits must be too large for 16 bits.
void checkId (std::string_view text)
{
    const auto id = usb::sysfs::parseId (text);
    const bool hexOnly = ! text.empty() && std::all_of (text.begin(), text.end(), isHexDigit);
    if (id)
    {
        FUZZ_CHECK (hexOnly);
        FUZZ_CHECK (*id == std::stoul (std::string (text), nullptr, 16));
    }
    else if (hexOnly)
    {
        // For a text of zeros alone the search gives npos, which min turns into the size, so
        // substr yields an empty view instead of throwing. "0012345" leaves "12345", five digits
        // and so above 0xFFFF; "00ab" leaves two, so its refusal would fail the check.
        const auto significant = text.substr (std::min (text.find_first_not_of ('0'), text.size()));
        FUZZ_CHECK (significant.size() > 4);
    }
}

void checkDeviceName (std::string_view name, std::optional<int> bus)
{
    const bool isName = usb::sysfs::isUsbDeviceName (name);
    const auto location = usb::sysfs::locationIdOf (name, bus);
    if (! isName)
    {
        FUZZ_CHECK (! location);
        return;
    }
    const auto dash = name.find ('-');
    FUZZ_CHECK (dash != std::string_view::npos && dash > 0);
    const auto ports = name.substr (dash + 1);
    FUZZ_CHECK (! ports.empty() && ports.front() != '.' && ports.back() != '.');
    FUZZ_CHECK (ports.find ("..") == std::string_view::npos);
    if (location)
    {
        // One more than the dots: "1-4.2" has the ports "4.2" and so two tiers.
        const auto tiers = static_cast<std::size_t> (std::count (ports.begin(), ports.end(), '.')) + 1;
        FUZZ_CHECK (tiers <= 6);
        if (bus)
            FUZZ_CHECK ((*location >> 24) == static_cast<std::uint32_t> (*bus));
        // The first port is the digit right below the bus number.
        FUZZ_CHECK (((*location >> 20) & 0xF) != 0);
        // Each tier takes four bits downwards from bit 23. With two tiers the mask is (1 << 16) -
        // 1 = 0xFFFF, and those unused bits must be zero; with six the mask is 0.
        FUZZ_CHECK ((*location & ((1u << (24 - 4 * tiers)) - 1)) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const fuzz_support::ScratchFile attribute ("idVendor");

    FuzzedDataProvider input (data, size);
    const auto bus = input.ConsumeBool() ? std::optional<int> (input.ConsumeIntegral<int>()) : std::nullopt;
    const auto name = input.ConsumeRandomLengthString (64);
    // Has to come last, as it takes all the bytes that are left.
    const auto content = input.ConsumeRemainingBytesAsString();

    checkDeviceName (name, bus);

    attribute.write (content);
    const auto value = usb::sysfs::readAttribute (attribute.folder, "idVendor");
    FUZZ_CHECK (value.has_value());
    FUZZ_CHECK (value->empty() || (! isBlank (value->front()) && ! isBlank (value->back())));
    FUZZ_CHECK (content.find (*value) != std::string::npos);
    // Shorter content must come back exactly trimmed: " 2bd9\n" gives "2bd9", from index 1 to 4.
    if (content.size() < 4096)
    {
        const auto first = content.find_first_not_of (" \t\r\n");
        FUZZ_CHECK ((first == std::string::npos) == value->empty());
        if (first != std::string::npos)
            FUZZ_CHECK (*value == content.substr (first, content.find_last_not_of (" \t\r\n") - first + 1));
    }
    checkId (*value);
    checkId (name);
    return 0;
}
