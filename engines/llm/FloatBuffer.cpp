#include "llm/FloatBuffer.h"

#include "llm/LargeAllocation.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace qm::llm {

FloatBuffer::FloatBuffer(size_t size, bool populate) : size_(size) {
    if (size == 0) {
        return;
    }
    constexpr size_t populated = size_t{64} << 10;
    const size_t bytes = size * sizeof(float);
    data_.reset(static_cast<float*>(allocateLarge(bytes, bytes >= populated ? 4096 : 64)));
    if (populate && bytes >= populated) {
        // One call maps every page: a 64 MB buffer in about 10 ms instead of a quarter of a second of faults.
        madvise(data_.get(), bytes, MADV_POPULATE_WRITE);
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
