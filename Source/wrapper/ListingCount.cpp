/*
 * Keeps two process-wide tallies in relaxed atomics, so threads may add to them concurrently;
 * taken() reads them one after another, not as one snapshot, and adds the serial library's own
 * count to the port figure.
 */
#include "wrapper/ListingCount.h"

#include <atomic>

#include "orn/serial/Serial.h"

namespace listing_count
{

namespace
{
std::atomic<std::uint64_t> g_usbListings{0};
std::atomic<std::uint64_t> g_serialRegistryQueries{0};
} // namespace

void noteUsbListing() noexcept
{
    g_usbListings.fetch_add (1, std::memory_order_relaxed);
}

void noteSerialRegistryQuery() noexcept
{
    g_serialRegistryQueries.fetch_add (1, std::memory_order_relaxed);
}

Counts taken() noexcept
{
    return {g_usbListings.load (std::memory_order_relaxed),
            orn::serial::Port::listingsTaken() + g_serialRegistryQueries.load (std::memory_order_relaxed)};
}

} // namespace listing_count
