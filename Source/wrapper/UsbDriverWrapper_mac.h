#pragma once

// The macOS USB registry as the USB layer reads it: the text listing of the registry tool.

#include <optional>
#include <string_view>
#include <vector>

#include "wrapper/UsbDriverWrapper.h"

namespace usb::ioreg
{

/** The devices of a listing of the USB plane as the registry tool prints it ("ioreg -p IOUSB -l -w0", filtered or
    not). A line containing "+-o" starts a node: its name follows up to the class in angle brackets, and it hangs
    off the last node before it whose "+-o" stands further left, one tier deeper than that one. The lines up to the
    next node line are its properties; its ids are read from lines such as  "idVendor" = 11225  (decimal; where a
    node has several, the last counts). Lines above the first node line that carry an id form a node of their own.
    Every node is listed, with or without ids. Lines end at "\n", "\r\n" or "\r". */
std::vector<DeviceRecord> parseUsbListing (std::string_view text);

/** The decimal id after "name" = on the line (0 when no digit follows), or nothing without it. */
std::optional<int> parseIdValue (std::string_view line, std::string_view name);

} // namespace usb::ioreg
