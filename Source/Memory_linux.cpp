#include "Memory.h"

#include <malloc.h>

namespace memory
{

void returnLargeBlocksToSystem()
{
    // glibc raises its threshold for mapping a block of its own to the size of each mapped block freed, so that
    // after the first picture is let go every later one comes from the heap, whose freed middle stays resident. A
    // fixed threshold keeps each block above it in a mapping of its own, unmapped when it is freed.
    constexpr int kOwnMappingAboveBytes = 256 * 1024;
    ::mallopt (M_MMAP_THRESHOLD, kOwnMappingAboveBytes);
}

} // namespace memory
