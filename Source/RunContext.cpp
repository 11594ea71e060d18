/*
 * Keeps the run's model row, hub and module flag behind one mutex, taken afresh by every call.
 * device() and forgetDevice() handle several parts under a single hold, so model and hub stay a
 * matching pair there; separate model() and hubId() calls can straddle a change.
 */
#include "RunContext.h"

#include "orn/log/Log.h"

const ProductConfig* RunContext::model() const
{
    const std::scoped_lock held (lock);
    return row;
}

const ProductConfig* RunContext::setModel (const ProductConfig* newRow)
{
    const std::scoped_lock held (lock);
    return std::exchange (row, newRow);
}

std::string RunContext::hubId() const
{
    const std::scoped_lock held (lock);
    return hub;
}

void RunContext::setHubId (const std::string& hubId)
{
    {
        // The inner block ends the hold before the log call, so a slow log write keeps no other
        // thread waiting.
        const std::scoped_lock held (lock);
        hub = hubId;
    }
    ORN_LOG_INFO ("CDC anchor hub set: {}", hubId);
}

std::optional<product::Device> RunContext::device() const
{
    const std::scoped_lock held (lock);
    if (row == nullptr)
        return std::nullopt;
    return product::Device{*row, hub};
}

bool RunContext::moduleSkipped() const
{
    const std::scoped_lock held (lock);
    return skipModule;
}

void RunContext::setModuleSkipped (bool skipped)
{
    const std::scoped_lock held (lock);
    skipModule = skipped;
}

const ProductConfig* RunContext::forgetDevice()
{
    const std::scoped_lock held (lock);
    hub.clear();
    skipModule = false;
    return std::exchange (row, nullptr);
}
