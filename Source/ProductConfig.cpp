/*
 * Turns id texts into numbers and keeps the product table, one constant row per model. Each row is
 * a function-local static that parses its texts on first use and then lives until the program
 * ends, so pointers to rows can be kept. The lookups walk getModels() in order and return the
 * first match, or null. The family's default row is not in that list and is reached through
 * namedRow() when no model is known. Malformed ids are logged and left out or replaced by an empty
 * id; they do not stop a row from being built.
 */
#include "ProductConfig.h"

#include <algorithm>

#include <fmt/format.h>

#include "orn/log/Log.h"

namespace
{

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only for characters that passed isHexDigit(); others give a meaningless number. For example, 'b'
// gives 1 + 10 = 11.
unsigned hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned> (c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned> (c - 'a' + 10);
    return static_cast<unsigned> (c - 'A' + 10);
}

// Leading zeros are skipped; the longest run of hex digits after them is the value, and whatever
// follows the run is ignored. No "0x" prefix is understood: "0x12" reads as 0.
std::optional<std::uint16_t> readHex (std::string_view text)
{
    // A leading space or sign is refused too, not skipped.
    if (text.empty() || ! isHexDigit (text.front()))
        return std::nullopt;

    std::size_t i = 0;
    while (i < text.size() && text[i] == '0')
        ++i;

    // Stays 0 for a text of zeros only, which is a valid value.
    unsigned value = 0;
    for (; i < text.size() && isHexDigit (text[i]); ++i)
    {
        value = value * 16 + hexValue (text[i]);
        // Tested after each digit, so the value cannot overflow however long the text is. "0504"
        // runs through 5, 0x50 and 0x504; "12345" is refused when it reaches 0x12345.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<std::uint16_t> (value);
}

// Calls visit for each non-empty item between commas, as a view into text. Spaces are not trimmed:
// in "0507, 0506" the second item starts with a space, and readHex() refuses it.
template <typename Visit> void forEachItem (std::string_view text, Visit&& visit)
{
    std::size_t offset = 0;
    // Equality is allowed because a trailing comma moves offset to the very end. "a,,b," visits
    // "a" and "b"; the empty items fail the test on end.
    while (offset <= text.size())
    {
        const auto comma = text.find (',', offset);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        if (end > offset)
            visit (text.substr (offset, end - offset));
        if (comma == std::string_view::npos)
            break;
        offset = comma + 1;
    }
}

std::string helpUrl (std::string_view path)
{
    // Joined as they stand: no slash is added between the two parts.
    return std::string (product::kHelpCentre) + std::string (path);
}

// The table's id fields, read once when a row is built. A malformed value is logged by the parsers.
ProductConfig::UsbId usbId (std::string_view text)
{
    return ProductConfig::parseUsbId (text).value_or (ProductConfig::UsbId{});
}

ProductConfig::PidList pids (const std::string& text)
{
    return ProductConfig::parsePidList (text);
}

ProductConfig::IdList ids (const std::string& text)
{
    return ProductConfig::parseIdList (text);
}

} // namespace

// The items point into text, so the caller's string must outlive the result and stay unchanged; a
// temporary would leave dangling views.
std::vector<std::string_view> ProductConfig::splitList (const std::string& text)
{
    std::vector<std::string_view> items;
    forEachItem (text, [&] (std::string_view item) { items.push_back (item); });
    return items;
}

std::optional<std::uint16_t> ProductConfig::parseHex (std::string_view text)
{
    auto value = readHex (text);
    if (! value)
        ORN_LOG_ERROR ("Failed to parse hex USB id from config: '{}'", text);
    return value;
}

// A bad item is logged and dropped while the rest keep their order: "0507,xx,0506" gives 0x0507
// and 0x0506. It calls readHex() and not parseHex(), so each failure is logged once.
ProductConfig::PidList ProductConfig::parsePidList (const std::string& text)
{
    PidList pids;
    forEachItem (text,
                 [&] (std::string_view item)
                 {
                     if (const auto value = readHex (item))
                         pids.push_back (*value);
                     else
                         ORN_LOG_ERROR ("Failed to parse PID from config: '{}'", item);
                 });
    return pids;
}

std::optional<ProductConfig::UsbId> ProductConfig::parseUsbId (std::string_view item)
{
    // Without a colon the item is a product id under the maker's vendor id, so "0231" is enough
    // for the maker's own devices, while "0d8c:0033" names both halves.
    const auto colon = item.find (':');
    if (colon == std::string_view::npos)
    {
        if (const auto pid = parseHex (item))
            return UsbId{product::kMakerVendorId, *pid};
        return std::nullopt;
    }
    // Both halves are parsed before either is tested, so that two bad halves are both logged. An
    // empty half, as in ":0033", is a failure.
    const auto vid = parseHex (item.substr (0, colon));
    const auto pid = parseHex (item.substr (colon + 1));
    if (! vid || ! pid)
        return std::nullopt;
    return UsbId{*vid, *pid};
}

// Bad items are dropped without a message here, since parseUsbId() has logged them already.
ProductConfig::IdList ProductConfig::parseIdList (const std::string& text)
{
    IdList ids;
    forEachItem (text,
                 [&] (std::string_view item)
                 {
                     if (const auto id = parseUsbId (item))
                         ids.push_back (*id);
                 });
    return ids;
}

std::string ProductConfig::UsbId::text() const
{
    // Padded to four lowercase digits, so 0x33 is written as "0033" and the text can be parsed
    // back to the same id.
    return fmt::format ("{:04x}:{:04x}", vid, pid);
}

namespace product
{

const ProductConfig& getDefaultConfig()
{
    static const ProductConfig row{
        .displayName = "Korvan",
        .dfuUsbId = usbId ("2bd9:0504"),
        .cdcPids = pids ("0507,0506"),
        .slug = "korvan",
        .helpUrl = helpUrl ("/hc/en-us/categories/korvan-50"),
        .dfuPids = pids ("0502,0504"),
        .audioIds = ids (""),
        .mcuFirmwareFile = "mcu-fw.bin",
        .imagePrefix = "korvan",
        .btAudioPid = std::nullopt,
    };
    return row;
}

const ProductConfig& namedRow (const ProductConfig* model)
{
    return model != nullptr ? *model : getDefaultConfig();
}

// Lists the same CDC and DFU product ids as the Korvan 100 row, the CDC ones in the opposite
// order. Among the ids, only dfuUsbId and btAudioPid tell the two models apart.
const ProductConfig& getKorvan50Config()
{
    static const ProductConfig row{
        .displayName = "Korvan 50",
        .dfuUsbId = usbId ("2bd9:0504"),
        .cdcPids = pids ("0507,0506"),
        .slug = "korvan-50",
        .helpUrl = helpUrl ("/hc/en-us/categories/58204417730926"),
        .dfuPids = pids ("0502,0504"),
        .audioIds = ids (""),
        .mcuFirmwareFile = "mcu-fw.bin",
        .imagePrefix = "korvan",
        .btAudioPid = 0x0503,
    };
    return row;
}

const ProductConfig& getKorvan100Config()
{
    static const ProductConfig row{
        .displayName = "Korvan 100",
        .dfuUsbId = usbId ("2bd9:0502"),
        .cdcPids = pids ("0506,0507"),
        .slug = "korvan-100",
        .helpUrl = helpUrl ("/hc/en-us/categories/58204417730926"),
        .dfuPids = pids ("0502,0504"),
        .audioIds = ids (""),
        .mcuFirmwareFile = "mcu-fw.bin",
        .imagePrefix = "korvan",
        .btAudioPid = 0x0501,
    };
    return row;
}

// The audio id is written with its vendor id, because it is not under the maker's own. An empty
// list text gives an empty list, which matches nothing in the lookups.
const ProductConfig& getLumetVantaConfig()
{
    static const ProductConfig row{
        .displayName = "Lumet VANTA",
        .dfuUsbId = usbId ("2bd9:0222"),
        .cdcPids = pids (""),
        .slug = "lumet-vanta",
        .helpUrl = helpUrl ("/hc/en-us/categories/lumet"),
        .dfuPids = pids ("0222"),
        .audioIds = ids ("0d8c:0033"),
        .mcuFirmwareFile = "lumet-vanta-fw.bin",
        .imagePrefix = "lumet_vanta",
        .btAudioPid = std::nullopt,
    };
    return row;
}

const ProductConfig& getLumetBrynConfig()
{
    static const ProductConfig row{
        .displayName = "Lumet Bryn",
        .dfuUsbId = usbId ("2bd9:0232"),
        .cdcPids = pids (""),
        .slug = "lumet-bryn",
        .helpUrl = helpUrl ("/hc/en-us/categories/lumet"),
        .dfuPids = pids ("0232"),
        .audioIds = ids ("0231"),
        .mcuFirmwareFile = "lumet-bryn-fw.bin",
        .imagePrefix = "lumet_bryn",
        .btAudioPid = std::nullopt,
    };
    return row;
}

const ProductConfig& getLumetCorvoConfig()
{
    static const ProductConfig row{
        .displayName = "Lumet CORVO",
        .dfuUsbId = usbId ("2bd9:0252"),
        .cdcPids = pids (""),
        .slug = "lumet-corvo",
        .helpUrl = helpUrl ("/hc/en-us/categories/lumet"),
        .dfuPids = pids ("0252"),
        .audioIds = ids ("0251"),
        .mcuFirmwareFile = "lumet-corvo-fw.bin",
        .imagePrefix = "lumet_corvo",
        .btAudioPid = std::nullopt,
    };
    return row;
}

const ProductConfig::PidList& getBtAudioPids()
{
    // Collected once, on the first call, in table order: 0x0503, then 0x0501. Rows without such an
    // id add nothing.
    static const ProductConfig::PidList pids = []
    {
        ProductConfig::PidList all;
        for (const ProductConfig* row : getModels())
            if (row->btAudioPid)
                all.push_back (*row->btAudioPid);
        return all;
    }();
    return pids;
}

const ProductConfig* modelForBtAudioPid (std::uint16_t pid)
{
    // An empty optional does not equal any number, so rows without a Bluetooth audio id are passed
    // over, even for pid 0.
    for (const ProductConfig* row : getModels())
        if (row->btAudioPid == pid)
            return row;
    return nullptr;
}

const ProductConfig* modelForLumetAudioId (ProductConfig::UsbId id)
{
    for (const ProductConfig* row : getModels())
        if (std::find (row->audioIds.begin(), row->audioIds.end(), id) != row->audioIds.end())
            return row;
    return nullptr;
}

bool isOwnId (ProductConfig::UsbId id)
{
    // The product id lists hold no vendor id, so they count only under the maker's; the same
    // number from another vendor is a different device.
    if (id.vid == kMakerVendorId)
    {
        const auto has = [&id] (const ProductConfig::PidList& pids)
        { return std::find (pids.begin(), pids.end(), id.pid) != pids.end(); };
        if (id.pid == kHighSpeedCdcPid || has (getBtAudioPids()))
            return true;
        for (const ProductConfig* row : getModels())
            if (has (row->cdcPids) || has (row->dfuPids))
                return true;
    }
    // Reached for other vendors' ids, such as 0d8c:0033, and also for maker ids found in none of
    // the lists above, such as the audio id 0231.
    return modelForLumetAudioId (id) != nullptr;
}

// Compares dfuUsbId alone, not dfuPids, which the two Korvan models share: 2bd9:0502 gives Korvan
// 100 although the Korvan 50 row lists 0502 too.
const ProductConfig* modelForDfuId (ProductConfig::UsbId id)
{
    for (const ProductConfig* row : getModels())
        if (row->dfuUsbId == id)
            return row;
    return nullptr;
}

const std::vector<const ProductConfig*>& getModels()
{
    // A model missing here is found by none of the lookups, even if its row exists.
    static const std::vector<const ProductConfig*> rows{&getKorvan50Config(), &getKorvan100Config(),
                                                        &getLumetVantaConfig(), &getLumetBrynConfig(),
                                                        &getLumetCorvoConfig()};
    return rows;
}

std::vector<ProductConfig::UsbId> getLumetAudioIds()
{
    std::vector<ProductConfig::UsbId> ids;
    for (const ProductConfig* row : getModels())
        ids.insert (ids.end(), row->audioIds.begin(), row->audioIds.end());
    // Moves the maker's ids to the front and keeps the table order within both groups: 0d8c:0033,
    // 0231, 0251 becomes 0231, 0251, 0d8c:0033. A plain partition would not promise that order.
    std::stable_partition (ids.begin(), ids.end(),
                           [] (const ProductConfig::UsbId& id) { return id.vid == kMakerVendorId; });
    return ids;
}

} // namespace product
