#include "llm/FloatBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace qm::llm {

FloatBuffer::FloatBuffer(size_t size) : size_(size) {
    if (size == 0) {
        return;
    }
    constexpr size_t hugePage = size_t{2} << 20;
    const size_t bytes = size * sizeof(float);
    const bool huge = bytes >= hugePage;
    const size_t alignment = huge ? hugePage : 64;
    // aligned_alloc wants a multiple of the alignment.
    const size_t allocated = (bytes + alignment - 1) / alignment * alignment;
    data_.reset(static_cast<float*>(std::aligned_alloc(alignment, allocated)));
    if (!data_) {
        throw std::bad_alloc();
    }
    if (huge) {
        madvise(data_.get(), allocated, MADV_HUGEPAGE); // advice only: without it the pages stay small
    }
}

void FloatBuffer::Free::operator()(float* p) const {
    std::free(p);
}

} // namespace qm::llm
