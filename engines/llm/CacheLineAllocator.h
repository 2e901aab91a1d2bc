#pragma once
// A std::vector allocator whose blocks start on a 64-byte cache line: the tile kernels' rows of 64 bytes load at a
// fraction of their speed when they straddle two lines.
//
//     std::vector<int8_t, CacheLineAllocator<int8_t>> codes;

#include <cstddef>
#include <new>

namespace qm::llm {

template <typename T> struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator(const CacheLineAllocator<U>&) {}

    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, size_t) { ::operator delete(p, alignment); }
    template <typename U> bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

} // namespace qm::llm
