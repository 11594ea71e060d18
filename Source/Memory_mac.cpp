#include "Memory.h"

namespace memory
{

// The system's allocator already gives large blocks back when they are freed.
void returnLargeBlocksToSystem() {}

} // namespace memory
