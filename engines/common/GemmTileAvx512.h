#pragma once

// What the float32 and the bfloat16 AVX-512 kernels share: the accumulators of a tile of M rows × 32 columns,
// started from c (when accumulating) or zero, plus the bias, and stored back; and the lane mask of a row's
// last, partial vector. Included only by files compiled for AVX-512, after their <immintrin.h>; internal
// linkage, so no copy is shared with other files.

#include <immintrin.h>

#include <cstddef>

namespace qm::gemm_detail {
namespace {

// The first `left` of 16 lanes (all 16 from 16 on).
inline __mmask16 tailMask(size_t left) {
    return left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
}

template <int M>
inline void startTile(__m512 (&lo)[M], __m512 (&hi)[M], const float* c, size_t ldc, const float* bias,
                      bool accumulate) {
    if (accumulate) {
#pragma GCC unroll 12
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm512_loadu_ps(c + size_t(i) * ldc);
            hi[i] = _mm512_loadu_ps(c + size_t(i) * ldc + 16);
        }
    } else {
#pragma GCC unroll 12
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm512_setzero_ps();
            hi[i] = _mm512_setzero_ps();
        }
    }
    if (bias) {
        const __m512 b0 = _mm512_loadu_ps(bias);
        const __m512 b1 = _mm512_loadu_ps(bias + 16);
#pragma GCC unroll 12
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm512_add_ps(lo[i], b0);
            hi[i] = _mm512_add_ps(hi[i], b1);
        }
    }
}

template <int M> inline void storeTile(const __m512 (&lo)[M], const __m512 (&hi)[M], float* c, size_t ldc) {
#pragma GCC unroll 12
    for (int i = 0; i < M; ++i) {
        _mm512_storeu_ps(c + size_t(i) * ldc, lo[i]);
        _mm512_storeu_ps(c + size_t(i) * ldc + 16, hi[i]);
    }
}

} // namespace
} // namespace qm::gemm_detail
