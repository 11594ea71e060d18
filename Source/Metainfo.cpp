/*
 * Fills a metainfo template by swapping its marker line for a list of USB ids. fillTemplate checks
 * the marker before it calls makeProvides, which formats the ids that modaliasIds keeps from the
 * udev rule's.
 */
#include "Metainfo.h"

#include <algorithm>

#include <fmt/format.h>

#include "UdevRule.h"

namespace appstream
{

std::vector<ProductConfig::UsbId> modaliasIds()
{
    auto ids = udev::ruleIds();
    std::erase_if (ids, [] (const ProductConfig::UsbId& id) { return id.vid != product::kMakerVendorId; });
    return ids;
}

std::string makeProvides()
{
    std::string text = "  <provides>\n";
    // Zero padding keeps four digits, so 0x507 is written 0507; d* matches any device release.
    for (const auto& id : modaliasIds())
        text += fmt::format ("    <modalias>usb:v{:04X}p{:04X}d*</modalias>\n", id.vid, id.pid);
    return text + "  </provides>\n";
}

std::optional<std::string> fillTemplate (const std::string& metainfoTemplate)
{
    const std::string_view text (metainfoTemplate);
    const std::string_view marker (kProvidesMarker);
    const auto at = text.find (marker);
    if (at == std::string_view::npos || text.find (marker, at + 1) != std::string_view::npos)
        return std::nullopt;
    const auto newlineBefore = text.rfind ('\n', at);
    const auto lineStart = newlineBefore == std::string_view::npos ? 0 : newlineBefore + 1;
    // On a last line without a line feed, find gives npos, the largest value, and min picks the
    // text's size.
    const auto lineEnd = std::min (text.find ('\n', at), text.size());
    const auto isBlank = [] (std::string_view part)
    { return part.find_first_not_of (" \t\r") == std::string_view::npos; };
    // The marker has a line of its own.
    if (! isBlank (text.substr (lineStart, at - lineStart)) ||
        ! isBlank (text.substr (at + marker.size(), lineEnd - at - marker.size())))
        return std::nullopt;
    // Skips the marker line's own line feed, as makeProvides ends with one.
    const auto rest = lineEnd < text.size() ? text.substr (lineEnd + 1) : std::string_view();
    return std::string (text.substr (0, lineStart)) + makeProvides() + std::string (rest);
}

} // namespace appstream
