#include "wrapper/UsbDriverWrapper.h"

#include <vector>

#include "orn/log/Log.h"
#include "wrapper/DeviceAccess.h"
#include "wrapper/Subprocess.h"

namespace usb
{

namespace listing
{

namespace
{

bool isNodeLine (const juce::String& line)
{
    return line.contains ("+-o");
}

juce::StringArray splitLines (const juce::String& text)
{
    return juce::StringArray::fromLines (text);
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

} // namespace

juce::String makeIdKey (const char* name, int value)
{
    return juce::String ("\"") + name + "\" = " + juce::String (value);
}

bool carriesKey (const juce::String& line, const juce::String& key)
{
    for (int from = line.indexOf (key); from >= 0; from = line.indexOf (from + 1, key))
    {
        const int after = from + key.length();
        if (after >= line.length() || ! isDigit (line[after]))
            return true;
    }
    return false;
}

std::optional<int> parseIdValue (const juce::String& line, const char* name)
{
    const auto marker = juce::String ("\"") + name + "\" = ";
    const int at = line.indexOf (marker);
    if (at < 0)
        return std::nullopt;

    const auto rest = line.substring (at + marker.length()).trim();
    int value = 0;
    for (int i = 0; i < rest.length() && isDigit (rest[i]); ++i)
    {
        value = value * 10 + static_cast<int> (rest[i] - '0');
        if (value > 0xFFFFFF) // far beyond any 16-bit id; stop before the sum can overflow
            break;
    }
    return value;
}

bool allHavingDriver (const juce::String& text, std::uint16_t vid, std::uint16_t pid)
{
    const auto vendorKey = makeIdKey ("idVendor", vid);
    const auto productKey = makeIdKey ("idProduct", pid);
    bool vendorSeen = false;
    bool productSeen = false;

    for (const auto& line : splitLines (text))
    {
        if (isNodeLine (line))
        {
            if (vendorSeen && productSeen)
                return true;
            vendorSeen = productSeen = false;
            continue;
        }
        vendorSeen = vendorSeen || carriesKey (line, vendorKey);
        productSeen = productSeen || carriesKey (line, productKey);
    }

    if (vendorSeen && productSeen)
    {
        ORN_LOG_INFO ("{}: USB device VID=0x{:04X} PID=0x{:04X} present", detail::kListingSource, vid, pid);
        return true;
    }
    return false;
}

bool anyDevicePresent (const juce::String& text, std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    if (pids.empty())
        return false;

    const auto vendorKey = makeIdKey ("idVendor", vid);
    std::vector<juce::String> productKeys;
    for (const auto pid : pids)
        productKeys.push_back (makeIdKey ("idProduct", pid));

    bool vendorSeen = false;
    bool productSeen = false;
    for (const auto& line : splitLines (text))
    {
        if (isNodeLine (line))
        {
            if (vendorSeen && productSeen)
                return true;
            vendorSeen = productSeen = false;
            continue;
        }
        vendorSeen = vendorSeen || carriesKey (line, vendorKey);
        for (const auto& key : productKeys)
        {
            if (productSeen)
                break;
            productSeen = carriesKey (line, key);
        }
    }
    return vendorSeen && productSeen;
}

bool anyDeviceWithVid (const juce::String& text, std::uint16_t vid)
{
    const auto vendorKey = makeIdKey ("idVendor", vid);
    for (const auto& line : splitLines (text))
        if (carriesKey (line, vendorKey))
            return true;
    return false;
}

std::optional<std::uint16_t> findBtAudioPid (const juce::String& text, std::uint16_t vid)
{
    const auto vendorKey = makeIdKey ("idVendor", vid);
    std::vector<std::pair<std::uint16_t, juce::String>> productKeys;
    for (const auto pid : product::getBtAudioPids())
        productKeys.emplace_back (pid, makeIdKey ("idProduct", pid));

    bool vendorSeen = false;
    std::optional<std::uint16_t> found;
    std::optional<std::uint16_t> answer;

    for (const auto& line : splitLines (text))
    {
        if (isNodeLine (line))
        {
            vendorSeen = false;
            found.reset();
            continue;
        }
        vendorSeen = vendorSeen || carriesKey (line, vendorKey);
        for (const auto& [pid, key] : productKeys)
        {
            if (found)
                break;
            if (carriesKey (line, key))
                found = pid;
        }
        if (vendorSeen && found)
        {
            answer = found;
            break;
        }
    }

    if (! answer)
        return std::nullopt;
    ORN_LOG_INFO ("{}: BT Audio device PID=0x{:04X} found", detail::kListingSource, *answer);
    return answer;
}

std::optional<ProductConfig::UsbId> findLumetAudioId (const juce::String& text)
{
    std::vector<ProductConfig::UsbId> nodes;
    std::optional<int> vendor;
    std::optional<int> product;
    const auto flushNode = [&]
    {
        if (vendor && product)
            nodes.push_back ({static_cast<std::uint16_t> (*vendor), static_cast<std::uint16_t> (*product)});
        vendor.reset();
        product.reset();
    };

    for (const auto& line : splitLines (text))
    {
        if (isNodeLine (line))
        {
            flushNode();
            continue;
        }
        if (const auto v = parseIdValue (line, "idVendor"))
            vendor = v;
        if (const auto p = parseIdValue (line, "idProduct"))
            product = p;
    }
    flushNode();

    for (const auto& candidate : product::getLumetAudioIds())
    {
        for (const auto& node : nodes)
        {
            if (node == candidate)
            {
                ORN_LOG_INFO ("{}: Lumet USB Audio device found ({:04X}:{:04X})", detail::kListingSource, node.vid,
                              node.pid);
                return candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace listing

bool allHavingDriver (std::uint16_t vid, std::uint16_t pid)
{
    // On Linux the driver of a device is in place for this user when the user may open its device node (a udev
    // rule gives it); on macOS presence is enough.
    return listing::allHavingDriver (detail::queryUsbListing(), vid, pid) &&
           device_access::mayOpenUsbDevices (vid, std::span (&pid, 1), false);
}

bool anyDevicePresent (std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    if (pids.empty())
        return false;
    return listing::anyDevicePresent (detail::queryUsbListing(), vid, pids);
}

bool anyDeviceWithVid (std::uint16_t vid)
{
    return listing::anyDeviceWithVid (detail::queryUsbListing(), vid);
}

bool installDriverForAll (std::uint16_t vid, std::span<const std::uint16_t> pids)
{
    // Nothing is installed from here. On Linux the rights come from a udev rule, which only the owner can
    // install; udev applies it a moment after the device node appears, so the rights are waited for briefly.
    // On macOS the first check answers at once.
    const auto deadline = std::chrono::steady_clock::now() + detail::kRuleGrace;
    while (! device_access::mayOpenUsbDevices (vid, pids, false))
    {
        if (std::chrono::steady_clock::now() >= deadline || ! subprocess::pauseUnlessExiting (detail::kRulePoll))
            return device_access::mayOpenUsbDevices (vid, pids, true); // logs the nodes refused
    }
    return true;
}

std::optional<std::uint16_t> findBtAudioPid (std::uint16_t vid)
{
    return listing::findBtAudioPid (detail::queryUsbListing(), vid);
}

std::optional<ProductConfig::UsbId> findLumetAudioId()
{
    return listing::findLumetAudioId (detail::queryUsbListing());
}

} // namespace usb
