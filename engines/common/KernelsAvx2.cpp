// Only intrinsics and plain loops here: every function carries the target attribute, and no library template
// is instantiated in this file, so no AVX2 code can leak into functions shared with the portable build.
#include "common/KernelsAvx2.h"

#include <immintrin.h>

#define QM_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace qm::kernels::avx2 {

namespace {

QM_AVX2 inline float horizontalSum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

QM_AVX2 inline float scalarHalf(uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

} // namespace

QM_AVX2 void halfToFloat(const uint16_t* src, float* dst, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    }
    for (; i < n; ++i) {
        dst[i] = scalarHalf(src[i]);
    }
}

QM_AVX2 void dotRowsF16(const uint16_t* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y) {
    size_t r = rowBegin;
    // Two rows at a time share the loads of x.
    for (; r + 2 <= rowEnd; r += 2) {
        const uint16_t* w0 = w + r * k;
        const uint16_t* w1 = w0 + k;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
        size_t i = 0;
        for (; i + 16 <= k; i += 16) {
            const __m256 x0 = _mm256_loadu_ps(x + i);
            const __m256 x1 = _mm256_loadu_ps(x + i + 8);
            a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + i))), x0, a0);
            a1 =
                _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + i + 8))), x1, a1);
            b0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + i))), x0, b0);
            b1 =
                _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + i + 8))), x1, b1);
        }
        float s0 = horizontalSum(_mm256_add_ps(a0, a1));
        float s1 = horizontalSum(_mm256_add_ps(b0, b1));
        for (; i < k; ++i) {
            s0 += scalarHalf(w0[i]) * x[i];
            s1 += scalarHalf(w1[i]) * x[i];
        }
        y[r] = s0;
        y[r + 1] = s1;
    }
    for (; r < rowEnd; ++r) {
        const uint16_t* w0 = w + r * k;
        __m256 a0 = _mm256_setzero_ps();
        size_t i = 0;
        for (; i + 8 <= k; i += 8) {
            a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + i))),
                                 _mm256_loadu_ps(x + i), a0);
        }
        float s0 = horizontalSum(a0);
        for (; i < k; ++i) {
            s0 += scalarHalf(w0[i]) * x[i];
        }
        y[r] = s0;
    }
}

QM_AVX2 float dot(const float* a, const float* b, size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    }
    float sum = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

QM_AVX2 void axpy(float a, const float* x, float* y, size_t n) {
    const __m256 va = _mm256_set1_ps(a);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) {
        y[i] += a * x[i];
    }
}

} // namespace qm::kernels::avx2
