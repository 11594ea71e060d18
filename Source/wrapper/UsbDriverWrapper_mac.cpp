// The USB device tree as the system registry tool prints it.

#include "wrapper/UsbDriverWrapper_mac.h"

#include <cstdint>
#include <string>
#include <utility>

#include "wrapper/ListingCount.h"
#include "wrapper/Subprocess.h"

namespace usb
{

namespace ioreg
{

namespace
{

constexpr std::string_view kNodeMark = "+-o";
constexpr std::string_view kBlanks = " \t";

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trim (std::string_view text)
{
    const auto first = text.find_first_not_of (kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr (first, text.find_last_not_of (kBlanks) - first + 1);
}

// The node's name: what follows the mark, up to the class in angle brackets ("Korvan 50@01212000  <class ...>").
std::string nodeName (std::string_view rest)
{
    const auto classAt = rest.find ("  <");
    return std::string (trim (classAt == std::string_view::npos ? rest : rest.substr (0, classAt)));
}

// An id property of the line, when present: a value beyond 16 bits is no id.
void readId (std::string_view line, std::string_view name, std::optional<std::uint16_t>& id)
{
    if (const auto value = parseIdValue (line, name))
        id = *value >= 0 && *value <= 0xFFFF ? std::optional<std::uint16_t> (static_cast<std::uint16_t> (*value))
                                             : std::nullopt;
}

} // namespace

std::optional<int> parseIdValue (std::string_view line, std::string_view name)
{
    const auto marker = "\"" + std::string (name) + "\" = ";
    const auto at = line.find (marker);
    if (at == std::string_view::npos)
        return std::nullopt;

    const auto rest = trim (line.substr (at + marker.size()));
    int value = 0;
    for (std::size_t i = 0; i < rest.size() && isDigit (rest[i]); ++i)
    {
        value = value * 10 + (rest[i] - '0');
        if (value > 0xFFFFFF) // far beyond any 16-bit id; stop before the sum can overflow
            break;
    }
    return value;
}

std::vector<DeviceRecord> parseUsbListing (std::string_view text)
{
    std::vector<DeviceRecord> devices;
    DeviceRecord preamble; // the ids above the first node line
    bool inNode = false;
    // The nodes that a deeper node can hang off: index and column of each, outermost first.
    std::vector<std::pair<std::size_t, std::size_t>> open;

    while (! text.empty())
    {
        const auto end = text.find_first_of ("\r\n");
        const auto line = text.substr (0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr (end);
        if (text.starts_with ("\r\n"))
            text.remove_prefix (2);
        else if (! text.empty())
            text.remove_prefix (1);

        if (const auto column = line.find (kNodeMark); column != std::string_view::npos)
        {
            if (! inNode && (preamble.vid || preamble.pid))
                devices.push_back (std::exchange (preamble, {}));
            inNode = true;
            while (! open.empty() && open.back().second >= column)
                open.pop_back();

            DeviceRecord node;
            node.name = nodeName (line.substr (column + kNodeMark.size()));
            if (! open.empty())
            {
                node.parent = open.back().first;
                node.depth = devices[open.back().first].depth + 1;
            }
            open.emplace_back (devices.size(), column);
            devices.push_back (std::move (node));
            continue;
        }

        auto& node = inNode ? devices.back() : preamble;
        readId (line, "idVendor", node.vid);
        readId (line, "idProduct", node.pid);
    }
    if (! inNode && (preamble.vid || preamble.pid))
        devices.push_back (std::move (preamble));
    return devices;
}

} // namespace ioreg

namespace detail
{

const char* const kListingSource = "macOS";

std::vector<DeviceRecord> listUsbDevices()
{
    listing_count::noteUsbListing();
    const juce::StringArray args{"bash", "-c", "ioreg -p IOUSB -l -w0 | grep -E '[+]-o|\"idVendor\"|\"idProduct\"'"};
    return ioreg::parseUsbListing (executeCmdAndGetOutput (args, {}).output.toStdString());
}

} // namespace detail

void logHubOf (const DeviceRecord&, std::string_view) {}

bool isOnSameHub (const std::string&, const std::string&)
{
    return true;
}

std::optional<std::string> getPortHubId (const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> findDevicePathOnHub (std::uint16_t, std::span<const std::uint16_t>, const std::string&)
{
    return std::nullopt;
}

} // namespace usb
