/*
 * Tells which model is attached by trying three searches over one listing, in a fixed order:
 * Bluetooth audio, Lumet audio, then update mode. The first search with an answer ends the
 * identification. The searches work only on the listing and the models passed in; logging is a
 * separate step on the finished result, which carries its own copy of the matching device record.
 */
#include "Identification.h"

#include <algorithm>

#include "orn/log/Log.h"

namespace identify
{

namespace
{

// The pointer leads into the listing, so it is good only while the listing exists.
const usb::DeviceRecord* firstWith (usb::listing::Devices devices, ProductConfig::UsbId id)
{
    const auto found = std::find_if (devices.begin(), devices.end(),
                                     [&id] (const usb::DeviceRecord& d) { return d.has (id.vid, id.pid); });
    return found == devices.end() ? nullptr : &*found;
}

std::optional<IdentifiedDevice> byBtAudio (usb::listing::Devices devices, std::span<const ProductConfig* const> models)
{
    for (const auto& device : devices)
    {
        // Past this check the product id has a value and can be dereferenced below.
        if (device.vid != product::kMakerVendorId || ! device.pid)
            continue;
        // The devices form the outer loop, so the listing's order decides: with the table A, B and
        // the listing B, A, the answer is B. A device no model claims is passed over.
        for (const auto* row : models)
            if (row->btAudioPid == *device.pid)
                return IdentifiedDevice{row, Mode::btAudio, device};
    }
    return std::nullopt;
}

std::optional<IdentifiedDevice> byLumetAudio (usb::listing::Devices devices,
                                              std::span<const ProductConfig* const> models)
{
    std::vector<std::pair<ProductConfig::UsbId, const ProductConfig*>> ids;
    for (const auto* row : models)
        for (const auto& id : row->audioIds)
            ids.emplace_back (id, row);
    // The maker's own ids first: another maker's id may be shared with other equipment.
    std::stable_partition (ids.begin(), ids.end(),
                           [] (const auto& entry) { return entry.first.vid == product::kMakerVendorId; });
    // Here the ids form the outer loop, so their order beats the listing's. If the first row has
    // another maker's id and then the maker's, and the second row has one of the maker's, they are
    // tried as first row's maker id, second row's, then the other maker's.
    for (const auto& [id, row] : ids)
        if (const auto* device = firstWith (devices, id))
            return IdentifiedDevice{row, Mode::lumetAudio, *device};
    return std::nullopt;
}

std::optional<IdentifiedDevice> inUpdateMode (usb::listing::Devices devices,
                                              std::span<const ProductConfig* const> models)
{
    std::optional<IdentifiedDevice> found;
    // Rows are counted, not devices: two units of one model still give that model, the first one
    // listed. Two rows sharing a DFU id would both match a single device and give no answer.
    for (const auto* row : models)
    {
        const auto* device = firstWith (devices, row->dfuUsbId);
        if (device == nullptr)
            continue;
        if (found)
            return std::nullopt; // two models at once: neither is the device
        found = IdentifiedDevice{row, Mode::updateMode, *device};
    }
    return found;
}

} // namespace

std::optional<IdentifiedDevice> identifyDevice (usb::listing::Devices devices,
                                                std::span<const ProductConfig* const> models)
{
    // A device in normal mode wins even when another sits in update mode, so the ambiguity check
    // of the last search matters only when both audio searches come back empty.
    if (auto device = byBtAudio (devices, models))
        return device;
    if (auto device = byLumetAudio (devices, models))
        return device;
    return inUpdateMode (devices, models);
}

std::optional<IdentifiedDevice> identifyAttached()
{
    return identifyDevice (usb::detail::listUsbDevices(), product::getModels());
}

void logIdentified (const IdentifiedDevice& device)
{
    // The model must be set, as it is in every result of identifyDevice; a default-made
    // IdentifiedDevice has none.
    const auto& row = *device.model;
    // An id the listing lacks is logged as 0000.
    const auto vid = device.function.vid.value_or (0);
    const auto pid = device.function.pid.value_or (0);
    switch (device.mode)
    {
        case Mode::btAudio:
            ORN_LOG_INFO ("{}: BT Audio device PID=0x{:04X} found", usb::detail::kListingSource, pid);
            ORN_LOG_INFO ("Product detected by BT Audio PID: {} (PID=0x{:04X})", row.displayName, pid);
            usb::logHubOf (device.function, "BT Audio device");
            break;
        case Mode::lumetAudio:
            ORN_LOG_INFO ("{}: Lumet USB Audio device found ({:04X}:{:04X})", usb::detail::kListingSource, vid, pid);
            ORN_LOG_INFO ("Product detected by Lumet USB Audio: {} ({:04X}:{:04X})", row.displayName, vid, pid);
            usb::logHubOf (device.function, "Lumet USB Audio device");
            break;
        case Mode::updateMode:
            ORN_LOG_INFO ("Product detected in firmware update mode: {} ({:04X}:{:04X})", row.displayName, vid, pid);
            usb::logHubOf (device.function, "DFU device");
            break;
    }
}

} // namespace identify
