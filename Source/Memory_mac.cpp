#include "Memory.h"

namespace memory
{

// The system's allocator already gives large blocks back when they are freed.
void returnLargeBlocksToSystem() {}

// The system pages the program's read-only data out by itself under memory pressure.
void releaseResidentPages (const void*, std::size_t) noexcept {}

} // namespace memory
