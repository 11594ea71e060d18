#include "Memory.h"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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

void releaseResidentPages (const void* data, std::size_t size) noexcept
{
    // The data lies in the program's read-only segment, a private mapping of its file that is never written: a page
    // dropped from it is read from the file again, unchanged. Pages shared with the neighbouring data stay.
    const auto pageSize = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t> (data);
    const auto first = (begin + pageSize - 1) / pageSize * pageSize;
    const auto end = (begin + size) / pageSize * pageSize;
    if (data == nullptr || end <= first)
        return;
    ::madvise (reinterpret_cast<void*> (first), end - first, MADV_DONTNEED);
}

} // namespace memory
