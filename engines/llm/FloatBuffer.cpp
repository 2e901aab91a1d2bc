#include "llm/FloatBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace qm::llm {

FloatBuffer::FloatBuffer(size_t size, bool populate) : size_(size) {
    if (size == 0) {
        return;
    }
    constexpr size_t hugePage = size_t{2} << 20;
    constexpr size_t populated = size_t{64} << 10;
    const size_t bytes = size * sizeof(float);
    const bool huge = bytes >= hugePage;
    const size_t alignment = huge ? hugePage : bytes >= populated ? 4096 : 64;
    // aligned_alloc wants a multiple of the alignment.
    const size_t allocated = (bytes + alignment - 1) / alignment * alignment;
    data_.reset(static_cast<float*>(std::aligned_alloc(alignment, allocated)));
    if (!data_) {
        throw std::bad_alloc();
    }
    // Advice only: without it the pages stay small, or are mapped one fault at a time.
    if (huge) {
        madvise(data_.get(), allocated, MADV_HUGEPAGE);
    }
    if (populate && bytes >= populated) {
        // One call maps every page: a 64 MB buffer in about 10 ms instead of a quarter of a second of faults.
        madvise(data_.get(), allocated, MADV_POPULATE_WRITE);
    }
}

void FloatBuffer::populate(size_t begin, size_t end) {
    constexpr uintptr_t page = 4096;
    const auto first = reinterpret_cast<uintptr_t>(data_.get() + begin) / page * page;
    const auto last = reinterpret_cast<uintptr_t>(data_.get() + end);
    if (end > begin && end <= size_) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
}

void FloatBuffer::Free::operator()(float* p) const {
    std::free(p);
}

} // namespace qm::llm
