#pragma once

#include <cstddef>

namespace memory
{

/** Makes the allocator give a large block (a decoded picture) back to the system when it is freed, rather than
    keep it for later allocations: the pictures of a page are let go when another model's take their place. */
void returnLargeBlocksToSystem();

/** Lets the system take back the resident pages of embedded read-only data (a picture or font file inside the
    program) once it has been read: the data stays valid and is read from the program's file again if touched. Only
    the whole pages inside the data are given back. */
void releaseResidentPages (const void* data, std::size_t size) noexcept;

} // namespace memory
