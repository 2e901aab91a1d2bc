#pragma once

// What the float32 and the bfloat16 AVX-512 kernels share: the accumulators of a tile of M rows × 32 columns,
// started from c (when accumulating) or zero, plus the bias, and stored back; and the lane mask of a row's
// last, partial vector. Included only by files compiled for AVX-512, after their <immintrin.h>; internal
// linkage, so no copy is shared with other files. Also the exponential of the row-wise kernels.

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

// exp(x) for x ≤ 88.7: 2^n · e^r with |r| ≤ ln2/2, a degree-6 Taylor polynomial (relative error < 2e-7).
inline __m512 exp(__m512 x) {
    x = _mm512_max_ps(x, _mm512_set1_ps(-104.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

// The first two passes of a softmax: x[i] = exp(x[i] · scale - max); returns 1 / Σ.
inline float softmaxExp(float* x, size_t n, float scale) {
    const __m512 vs = _mm512_set1_ps(scale);
    __m512 peak = _mm512_set1_ps(-__builtin_inff());
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        peak = _mm512_mask_max_ps(peak, m, peak, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), vs));
    }
    const __m512 top = _mm512_set1_ps(_mm512_reduce_max_ps(peak));
    __m512 sum = _mm512_setzero_ps();
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        const __m512 e = exp(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(m, x + i), vs, top));
        sum = _mm512_mask_add_ps(sum, m, sum, e);
        _mm512_mask_storeu_ps(x + i, m, e);
    }
    return 1.0f / _mm512_reduce_add_ps(sum);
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
