/*
 * Builds the list of attached devices from a flat listing of USB functions. For each device that
 * usb::listing::supportedDevices yields, the whole listing is gone through again, and what the
 * functions of that same device tell is merged into one entry. The place set here is the key by
 * which findAt finds an entry later.
 */
#include "cli/DeviceList.h"

#include <algorithm>

#include "cli/Options.h"

namespace cli
{

namespace
{

bool sameDevice (const usb::DeviceRecord& a, const usb::DeviceRecord& b)
{
    // One known hub is enough to decide by hub, so a record with a hub never matches one without.
    // Otherwise the parents decide, and two records without a parent do not match.
    if (! a.hubId.empty() || ! b.hubId.empty())
        return a.hubId == b.hubId;
    return a.parent && a.parent == b.parent;
}

} // namespace

std::vector<AttachedDevice> attachedDevices (std::span<const usb::DeviceRecord> listing)
{
    std::vector<AttachedDevice> found;
    for (const auto& first : usb::listing::supportedDevices (listing))
    {
        AttachedDevice device;
        device.hubId = first.hubId;
        device.place = isBusPort (first.hubId) ? first.hubId : first.path;
        for (const auto& function : listing)
        {
            if (! function.vid || ! function.pid || ! sameDevice (first, function))
                continue;
            const ProductConfig::UsbId id{*function.vid, *function.pid};
            if (! product::isOwnId (id))
                continue;
            // The order counts: the last branch takes whatever the three lookups before it leave
            // over.
            if (const auto* model = product::modelForDfuId (id))
            {
                device.model = model;
                device.updateMode = true;
            }
            else if (const auto* korvan =
                         id.vid == product::kMakerVendorId ? product::modelForBtAudioPid (id.pid) : nullptr)
                device.model = korvan;
            else if (const auto* lumet = product::modelForLumetAudioId (id))
                device.model = lumet;
            else
                device.commandPort = true; // the remaining own ids are the command ports
        }
        found.push_back (device);
    }
    return found;
}

const AttachedDevice* findAt (const std::vector<AttachedDevice>& devices, const std::string& place)
{
    const auto at = std::find_if (devices.begin(), devices.end(), [&] (const auto& d) { return d.place == place; });
    // Points into devices, so it holds only while that vector is unchanged.
    return at == devices.end() ? nullptr : &*at;
}

} // namespace cli
