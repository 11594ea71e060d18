/*
 * Finds which model is attached through two USB look-ups, Bluetooth audio first and Lumet audio
 * second, and keeps the answer in the run. The look-ups come in as functions, so the same logic
 * works on the system's or on a caller's own. An empty function counts as a look-up that finds
 * nothing.
 */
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
    // Reached also when a Bluetooth-audio id was found that no model in the table has.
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

const ProductConfig* identified (const RunContext& run)
{
    return run.model();
}

const ProductConfig* identify (RunContext& run, const UsbQueries& queries, bool anew)
{
    if (const auto* active = run.model(); anew && active != nullptr)
    {
        const auto* attached = observeModel (queries);
        // With nothing recognised now, the earlier model stays. Models are compared by address, so
        // one model must keep giving the same row.
        if (attached != nullptr && attached != active)
        {
            // Both steps below run only while no model is set, so clearing it makes them look
            // again, store and log the new one. A device unplugged in between leaves the run
            // without a model.
            run.setModel (nullptr);
            ORN_LOG_INFO ("Connected model changed from {} to {}", active->displayName, attached->displayName);
        }
    }

    if (run.model() == nullptr && queries.findBtAudioPid)
        if (const auto pid = queries.findBtAudioPid (product::kMakerVendorId))
            if (const auto* row = product::modelForBtAudioPid (*pid))
            {
                run.setModel (row);
                ORN_LOG_INFO ("Product detected by BT Audio PID: {} (PID=0x{:04X})", row->displayName, *pid);
            }

    if (run.model() == nullptr && queries.findLumetAudioId)
        if (const auto id = queries.findLumetAudioId())
            if (const auto* row = product::modelForLumetAudioId (*id))
            {
                run.setModel (row);
                ORN_LOG_INFO ("Product detected by Lumet USB Audio: {} ({:04X}:{:04X})", row->displayName, id->vid,
                              id->pid);
            }

    return run.model();
}

} // namespace connected_model
