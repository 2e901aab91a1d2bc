#include "llm/LargeAllocation.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace qm::llm {

void* allocateLarge(size_t bytes, size_t alignment) {
    constexpr size_t hugePage = size_t{2} << 20;
    const bool huge = bytes >= hugePage;
    if (huge) {
        alignment = hugePage;
    }
    // aligned_alloc wants a multiple of the alignment.
    void* p = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (!p) {
        throw std::bad_alloc();
    }
    if (huge) {
        madvise(p, (bytes + hugePage - 1) / hugePage * hugePage, MADV_HUGEPAGE); // advice only
    }
    return p;
}

} // namespace qm::llm
