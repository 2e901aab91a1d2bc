#include "PoolBandwidth.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace qm::bench {

__attribute__((target("avx2"))) int64_t sumWords(const int64_t* words, size_t n) {
    __m256i a = _mm256_setzero_si256();
    __m256i b = _mm256_setzero_si256();
    for (size_t i = 0; i + 8 <= n; i += 8) {
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)));
        b = _mm256_add_epi64(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 4)));
    }
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(a, b));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

double poolReadBandwidthGBs(ThreadPool& pool) {
    const size_t words = (size_t{1} << 30) / sizeof(int64_t);
    std::vector<int64_t> buffer(words);
    // Written by the threads that read it, so its pages sit near them.
    pool.parallelFor(words, [&](size_t begin, size_t end) {
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(begin), buffer.begin() + static_cast<ptrdiff_t>(end),
                  static_cast<int64_t>(begin));
    });
    double best = 0.0;
    std::atomic<int64_t> sink{0};
    for (int round = 0; round < 4; ++round) {
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(words, [&](size_t begin, size_t end) {
            sink.fetch_add(sumWords(buffer.data() + begin, end - begin), std::memory_order_relaxed);
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(words * sizeof(int64_t)) / seconds / 1e9);
    }
    return best;
}

} // namespace qm::bench
