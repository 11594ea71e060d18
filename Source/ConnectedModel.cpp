#include "ConnectedModel.h"

#include "orn/log/Log.h"
#include "wrapper/UsbDriverWrapper.h"

namespace connected_model
{
namespace
{

/** The model the look-ups see attached, or null. Changes nothing. */
const ProductConfig* observeModel (const UsbQueries& queries)
{
    if (queries.findBtAudioPid)
        if (const auto pid = queries.findBtAudioPid (product::kMakerVendorId))
            if (const auto* row = product::modelForBtAudioPid (*pid))
                return row;
    if (queries.findLumetAudioId)
        if (const auto id = queries.findLumetAudioId())
            return product::modelForLumetAudioId (*id);
    return nullptr;
}

} // namespace

UsbQueries systemQueries()
{
    return {[] (std::uint16_t vid) { return usb::findBtAudioPid (vid); }, [] { return usb::findLumetAudioId(); }};
}

const ProductConfig* identified()
{
    return product::detail::g_detectedConfig.load();
}

const ProductConfig* identify (const UsbQueries& queries, bool anew)
{
    if (anew && product::isDetected())
    {
        const auto* attached = observeModel (queries);
        const auto& active = getProductConfig();
        if (attached != nullptr && attached != &active)
        {
            product::forgetDetected();
            ORN_LOG_INFO ("Connected model changed from {} to {}", active.displayName, attached->displayName);
        }
    }

    if (! product::isDetected() && queries.findBtAudioPid)
        if (const auto pid = queries.findBtAudioPid (product::kMakerVendorId))
            product::detectByBtAudioPid (*pid);

    if (! product::isDetected() && queries.findLumetAudioId)
        if (const auto id = queries.findLumetAudioId())
            product::detectByLumetAudioId (*id);

    return identified();
}

} // namespace connected_model
