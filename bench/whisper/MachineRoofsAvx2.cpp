// Compiled with AVX2 and FMA flags; called only when the CPU has them. Intrinsics only.
#include <immintrin.h>

#include <cstddef>

namespace qm::bench {

#define QM_CHAINS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

// Twelve independent chains hide the FMA latency on both pipes (16 registers in all).
float fmaLoop256(long iterations) {
#define QM_INIT(i) __m256 a##i = _mm256_set1_ps(float(i) * 1e-3f);
    QM_CHAINS(QM_INIT)
    const __m256 m = _mm256_set1_ps(0.99999f), c = _mm256_set1_ps(1e-6f);
    for (long n = 0; n < iterations; ++n) {
#define QM_STEP(i) a##i = _mm256_fmadd_ps(a##i, m, c);
        QM_CHAINS(QM_STEP)
    }
#define QM_SUM(i) s = _mm256_add_ps(s, a##i);
    __m256 s = _mm256_setzero_ps();
    QM_CHAINS(QM_SUM)
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, s);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

} // namespace qm::bench
