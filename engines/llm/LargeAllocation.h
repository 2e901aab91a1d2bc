#pragma once
// Memory for the buffers the decoder streams through: from two megabytes on it is aligned to, and advised onto,
// huge pages, since with 4 KB pages the page walks (nested ones in a virtual machine) cost a good part of the
// bandwidth and every first touch of a page costs a fault.

#include <cstddef>

namespace qm::llm {

// At least `bytes` bytes, aligned to `alignment` below two megabytes (a power of two, at most 4096); free with
// std::free. Throws std::bad_alloc.
void* allocateLarge(size_t bytes, size_t alignment);

} // namespace qm::llm
