// The power guards on macOS: an IOKit power assertion against idle sleep, and the power sources' battery reading.

#include "Power.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/ps/IOPSKeys.h>
#include <IOKit/ps/IOPowerSources.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "orn/log/Log.h"

namespace power
{

namespace
{

// Owns one power assertion and releases it on destruction. It is built only after the assertion
// was created, so the id is a real one.
class PowerAssertion final : public SleepLock
{
public:
    explicit PowerAssertion (IOPMAssertionID assertion) : id (assertion) {}

    ~PowerAssertion() override
    {
        IOPMAssertionRelease (id);
        ORN_LOG_INFO ("Sleep and shutdown allowed again");
    }

    // A copy would release the same assertion twice.
    PowerAssertion (const PowerAssertion&) = delete;
    PowerAssertion& operator= (const PowerAssertion&) = delete;

private:
    const IOPMAssertionID id;
};

// CFRelease must not be given null, and unique_ptr does not call its deleter for null, so failed
// Copy calls need no extra care here.
struct CfReleaser
{
    void operator() (CFTypeRef object) const noexcept { CFRelease (object); }
};

} // namespace

std::unique_ptr<SleepLock> preventSleep()
{
    IOPMAssertionID id = kIOPMNullAssertionID;
    // Fills in the id; it means something only when the status is success.
    const auto status = IOPMAssertionCreateWithName (kIOPMAssertionTypeNoIdleSleep, kIOPMAssertionLevelOn,
                                                     CFSTR ("Firmware update in progress"), &id);
    if (status != kIOReturnSuccess)
    {
        ORN_LOG_WARN ("Cannot keep the computer from sleeping during the update (power assertion: error {:#x})",
                      static_cast<unsigned> (status));
        return nullptr;
    }
    ORN_LOG_INFO ("Sleep and shutdown inhibited until the update ends");
    return std::make_unique<PowerAssertion> (id);
}

std::optional<Supply> readSupply()
{
    // Owned by us under the Copy rule. The descriptions read in the loop belong to this object, so
    // it must stay alive until the loop has ended.
    const std::unique_ptr<const void, CfReleaser> info (IOPSCopyPowerSourcesInfo());
    if (info == nullptr)
    {
        ORN_LOG_WARN ("Power supply not known (no power source information); going on");
        return std::nullopt;
    }
    Supply supply;
    // Get rule: the providing type belongs to info.
    const CFStringRef providing = IOPSGetProvidingPowerSourceType (info.get());
    supply.onBattery =
        providing != nullptr && CFStringCompare (providing, CFSTR (kIOPSBatteryPowerValue), 0) == kCFCompareEqualTo;
    const std::unique_ptr<const void, CfReleaser> sources (IOPSCopyPowerSourcesList (info.get()));
    const auto list = static_cast<CFArrayRef> (sources.get());
    // A null or empty list skips the loop: the result is then a known supply without a battery,
    // not an unknown one.
    for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount (list); ++i)
    {
        const auto description = IOPSGetPowerSourceDescription (info.get(), CFArrayGetValueAtIndex (list, i));
        if (description == nullptr)
            continue;
        const auto type = static_cast<CFStringRef> (CFDictionaryGetValue (description, CFSTR (kIOPSTypeKey)));
        const auto current =
            static_cast<CFNumberRef> (CFDictionaryGetValue (description, CFSTR (kIOPSCurrentCapacityKey)));
        const auto maximum = static_cast<CFNumberRef> (CFDictionaryGetValue (description, CFSTR (kIOPSMaxCapacityKey)));
        int now = 0, full = 0;
        // The order matters: type and numbers are tested for null before they are used, and the
        // last test keeps zero out of the division below. Sources other than an internal battery,
        // such as a UPS, are passed over.
        if (type == nullptr || CFStringCompare (type, CFSTR (kIOPSInternalBatteryType), 0) != kCFCompareEqualTo ||
            current == nullptr || maximum == nullptr || ! CFNumberGetValue (current, kCFNumberIntType, &now) ||
            ! CFNumberGetValue (maximum, kCFNumberIntType, &full) || full <= 0)
            continue;
        supply.batteryPresent = true;
        // Starting with 100.0 makes this floating-point arithmetic: 43 of 50 gives 86.0, where
        // integer division would give 0.
        supply.percentage = 100.0 * now / full;
        // The first internal battery with usable numbers decides; further ones are not added up.
        break;
    }
    ORN_LOG_INFO ("Power supply: {}, battery {}", supply.onBattery ? "on battery" : "on mains power",
                  supply.batteryPresent ? fmt::format ("at {:.1f} %", supply.percentage) : std::string ("absent"));
    return supply;
}

} // namespace power
