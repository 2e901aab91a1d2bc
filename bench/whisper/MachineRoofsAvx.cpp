// Compiled with AVX-512, AVX512_BF16 and FMA flags; each loop is called only when the CPU has what it uses.
// Intrinsics only.
// GCC 12 reports the deliberately undefined pass-through operands of its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>

namespace qm::bench {

#define QM_CHAINS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)

// Sixteen independent chains hide the FMA latency on both pipes; each iteration is 16 FMAs.
float fmaLoop512(long iterations) {
#define QM_INIT(i) __m512 a##i = _mm512_set1_ps(float(i) * 1e-3f);
    QM_CHAINS(QM_INIT)
    const __m512 m = _mm512_set1_ps(0.99999f), c = _mm512_set1_ps(1e-6f);
    for (long n = 0; n < iterations; ++n) {
#define QM_STEP(i) a##i = _mm512_fmadd_ps(a##i, m, c);
        QM_CHAINS(QM_STEP)
    }
#define QM_SUM(i) s = _mm512_add_ps(s, a##i);
    __m512 s = _mm512_setzero_ps();
    QM_CHAINS(QM_SUM)
    return _mm512_reduce_add_ps(s);
}

// As fmaLoop512 with vdpbf16ps: sixteen independent chains, each instruction two multiply-adds per lane.
float bf16DotLoop512(long iterations) {
    QM_CHAINS(QM_INIT)
    const __m512bh m = _mm512_cvtne2ps_pbh(_mm512_set1_ps(1e-3f), _mm512_set1_ps(1e-3f));
    for (long n = 0; n < iterations; ++n) {
#define QM_DOT(i) a##i = _mm512_dpbf16_ps(a##i, m, m);
        QM_CHAINS(QM_DOT)
    }
    __m512 s = _mm512_setzero_ps();
    QM_CHAINS(QM_SUM)
    return _mm512_reduce_add_ps(s);
}

float readLoop512(const float* data, size_t count) {
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 0; i + 64 <= count; i += 64) {
        s0 = _mm512_add_ps(s0, _mm512_loadu_ps(data + i));
        s1 = _mm512_add_ps(s1, _mm512_loadu_ps(data + i + 16));
        s2 = _mm512_add_ps(s2, _mm512_loadu_ps(data + i + 32));
        s3 = _mm512_add_ps(s3, _mm512_loadu_ps(data + i + 48));
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
}

} // namespace qm::bench
