#pragma once

namespace memory
{

/** Makes the allocator give a large block (a decoded picture) back to the system when it is freed, rather than
    keep it for later allocations: the pictures of a page are let go when another model's take their place. */
void returnLargeBlocksToSystem();

} // namespace memory
