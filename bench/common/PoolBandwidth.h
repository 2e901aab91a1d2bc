#pragma once
// The read bandwidth a pool's threads reach together, the roof a memory-bound product runs against.

#include "common/ThreadPool.h"

#include <cstddef>
#include <cstdint>

namespace qm::bench {

// GB/s: the pool's threads sum their parts of a gigabyte buffer in one parallelFor, best of four rounds.
double poolReadBandwidthGBs(ThreadPool& pool);

// The sum of n 64-bit words, read with 256-bit loads (the processor must have AVX2).
int64_t sumWords(const int64_t* words, size_t n);

} // namespace qm::bench
