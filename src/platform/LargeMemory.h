// Memory for large tables read at random places (hash indexes of the accounting lists):
// whole pages from the system, zero-filled, with the system asked to back them with
// huge pages, so that a lookup among a hundred thousand entries does not also miss the
// address translation cache.
#pragma once

#include <cstddef>

namespace platform {

// At least bytes of zeroed memory, aligned to a page. Throws std::bad_alloc.
void* AllocateLarge(size_t bytes);
// Returns memory from AllocateLarge with the same size; null does nothing.
void FreeLarge(void* memory, size_t bytes);

}  // namespace platform
