// Compiled with -mavx512f -mavx512bw -mavx512vl -mavx512dq: intrinsics and plain loops only, no library
// templates, so nothing built for AVX-512 can be picked by the linker for code the portable path runs.
#include "common/GemmKernels.h"

// GCC 12 reports the deliberately undefined pass-through operands of its own AVX-512 intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "common/GemmTileAvx512.h"

namespace qm::gemm_detail {

namespace {

constexpr size_t MR = 12;
constexpr size_t NR = 32;

inline __m512 load(const float* p) {
    return _mm512_loadu_ps(p);
}

struct Half {
    static __m512 load(const uint16_t* p) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
};

struct Brain {
    static __m512 load(const uint16_t* p) {
        const __m512i wide = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        return _mm512_castsi512_ps(_mm512_slli_epi32(wide, 16));
    }
};

struct Single {
    static __m512 load(const float* p) { return qm::gemm_detail::load(p); }
};

// Direct: a is row-major with rows lda apart instead of packed [kc][MR].
template <int M, typename Conv, typename B, bool Direct = false>
void tile(size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias, bool accumulate,
          size_t lda = 0) {
    __m512 lo[M], hi[M];
    startTile<M>(lo, hi, c, ldc, bias, accumulate);
    for (size_t k = 0; k < kc; ++k) {
        const __m512 v0 = Conv::load(b);
        const __m512 v1 = Conv::load(b + 16);
#pragma GCC unroll 12
        for (int i = 0; i < M; ++i) {
            const __m512 s = _mm512_set1_ps(Direct ? a[size_t(i) * lda] : a[i]);
            lo[i] = _mm512_fmadd_ps(s, v0, lo[i]);
            hi[i] = _mm512_fmadd_ps(s, v1, hi[i]);
        }
        a += Direct ? 1 : MR;
        b += NR;
    }
    storeTile<M>(lo, hi, c, ldc);
}

// One row (a decoded token): four partial sums per half so the FMAs do not wait on each other's latency,
// which would hold the read of the weights to one 64-byte step per FMA latency.
template <typename Conv, typename B>
void row(size_t kc, const float* a, const B* b, float* c, const float* bias, bool accumulate) {
    __m512 lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        lo[j] = _mm512_setzero_ps();
        hi[j] = _mm512_setzero_ps();
    }
    if (accumulate) {
        lo[0] = _mm512_loadu_ps(c);
        hi[0] = _mm512_loadu_ps(c + 16);
    }
    if (bias) {
        lo[1] = _mm512_loadu_ps(bias);
        hi[1] = _mm512_loadu_ps(bias + 16);
    }
    size_t k = 0;
    for (; k + 4 <= kc; k += 4) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m512 s = _mm512_set1_ps(a[size_t(j) * MR]);
            lo[j] = _mm512_fmadd_ps(s, Conv::load(b + size_t(j) * NR), lo[j]);
            hi[j] = _mm512_fmadd_ps(s, Conv::load(b + size_t(j) * NR + 16), hi[j]);
        }
        a += 4 * MR;
        b += 4 * NR;
    }
    for (; k < kc; ++k) {
        const __m512 s = _mm512_set1_ps(a[0]);
        lo[0] = _mm512_fmadd_ps(s, Conv::load(b), lo[0]);
        hi[0] = _mm512_fmadd_ps(s, Conv::load(b + 16), hi[0]);
        a += MR;
        b += NR;
    }
    _mm512_storeu_ps(c, _mm512_add_ps(_mm512_add_ps(lo[0], lo[1]), _mm512_add_ps(lo[2], lo[3])));
    _mm512_storeu_ps(c + 16, _mm512_add_ps(_mm512_add_ps(hi[0], hi[1]), _mm512_add_ps(hi[2], hi[3])));
}

template <typename Conv, typename B>
void dispatch(size_t rows, size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias,
              bool accumulate) {
    switch (rows) {
    case 1:
        return row<Conv>(kc, a, b, c, bias, accumulate);
    case 2:
        return tile<2, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 3:
        return tile<3, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 4:
        return tile<4, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 5:
        return tile<5, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 6:
        return tile<6, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 7:
        return tile<7, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 8:
        return tile<8, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 9:
        return tile<9, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 10:
        return tile<10, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 11:
        return tile<11, Conv>(kc, a, b, c, ldc, bias, accumulate);
    default:
        return tile<12, Conv>(kc, a, b, c, ldc, bias, accumulate);
    }
}

void f32(size_t rows, size_t kc, const float* a, const float* b, float* c, size_t ldc, const float* bias,
         bool accumulate) {
    dispatch<Single>(rows, kc, a, b, c, ldc, bias, accumulate);
}
void f32Direct(size_t rows, size_t kc, const float* a, size_t lda, const float* b, float* c, size_t ldc,
               const float* bias, bool accumulate) {
    switch (rows) {
    case 1:
        return tile<1, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 2:
        return tile<2, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 3:
        return tile<3, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 4:
        return tile<4, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 5:
        return tile<5, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 6:
        return tile<6, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 7:
        return tile<7, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 8:
        return tile<8, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 9:
        return tile<9, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 10:
        return tile<10, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    case 11:
        return tile<11, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    default:
        return tile<12, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
    }
}
void f16(size_t rows, size_t kc, const float* a, const uint16_t* b, float* c, size_t ldc, const float* bias,
         bool accumulate) {
    dispatch<Half>(rows, kc, a, b, c, ldc, bias, accumulate);
}
void bf16(size_t rows, size_t kc, const float* a, const uint16_t* b, float* c, size_t ldc, const float* bias,
          bool accumulate) {
    dispatch<Brain>(rows, kc, a, b, c, ldc, bias, accumulate);
}

void softmax(float* x, size_t n, float scale) {
    const __m512 inv = _mm512_set1_ps(softmaxExp(x, n, scale));
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        _mm512_mask_storeu_ps(x + i, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), inv));
    }
}

// Φ(x)·2 via erfc of |x|/√2 (Abramowitz–Stegun 7.1.26, absolute error < 1.5e-7), so the negative tail
// keeps its relative precision.
void gelu(float* x, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        const __m512 v = _mm512_maskz_loadu_ps(m, x + i);
        const __m512 z = _mm512_mul_ps(_mm512_abs_ps(v), _mm512_set1_ps(0.70710678118654752f));
        const __m512 t =
            _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(z, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
        __m512 p = _mm512_set1_ps(1.061405429f);
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
        p = _mm512_mul_ps(p, t);
        const __m512 q = _mm512_mul_ps(p, exp(_mm512_mul_ps(_mm512_sub_ps(_mm512_setzero_ps(), z), z)));
        const __mmask16 negative = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ);
        const __m512 twice = _mm512_mask_blend_ps(negative, _mm512_sub_ps(_mm512_set1_ps(2.0f), q), q);
        _mm512_mask_storeu_ps(x + i, m, _mm512_mul_ps(_mm512_mul_ps(v, _mm512_set1_ps(0.5f)), twice));
    }
}

float logSumExp(const float* x, size_t n) {
    __m512 peak = _mm512_set1_ps(-__builtin_inff());
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        peak = _mm512_mask_max_ps(peak, m, peak, _mm512_maskz_loadu_ps(m, x + i));
    }
    const float top = _mm512_reduce_max_ps(peak);
    if (top == -__builtin_inff()) {
        return top;
    }
    const __m512 vt = _mm512_set1_ps(top);
    __m512 sum = _mm512_setzero_ps();
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        sum = _mm512_mask_add_ps(sum, m, sum, exp(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), vt)));
    }
    return __builtin_logf(_mm512_reduce_add_ps(sum)) + top;
}

// Two passes, the variance taken about the mean, in four independent sums each (a single chain of adds was
// bound by their latency).
void layerNorm(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out) {
    __m512 s[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    for (size_t i = 0, j = 0; i < n; i += 16, j = (j + 1) % 4) {
        s[j] = _mm512_add_ps(s[j], _mm512_maskz_loadu_ps(tailMask(n - i), x + i));
    }
    const float mean =
        _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s[0], s[1]), _mm512_add_ps(s[2], s[3]))) / float(n);
    const __m512 vm = _mm512_set1_ps(mean);
    for (auto& v : s) {
        v = _mm512_setzero_ps();
    }
    for (size_t i = 0, j = 0; i < n; i += 16, j = (j + 1) % 4) {
        const __mmask16 m = tailMask(n - i);
        const __m512 d = _mm512_maskz_sub_ps(m, _mm512_maskz_loadu_ps(m, x + i), vm);
        s[j] = _mm512_fmadd_ps(d, d, s[j]);
    }
    const float variance =
        _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s[0], s[1]), _mm512_add_ps(s[2], s[3]))) / float(n);
    const __m512 inv = _mm512_set1_ps(1.0f / __builtin_sqrtf(variance + eps));
    for (size_t i = 0; i < n; i += 16) {
        const __mmask16 m = tailMask(n - i);
        const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), vm), inv);
        _mm512_mask_storeu_ps(
            out + i, m, _mm512_fmadd_ps(d, _mm512_maskz_loadu_ps(m, weight + i), _mm512_maskz_loadu_ps(m, bias + i)));
    }
}

} // namespace

const KernelSet& avx512Kernels() {
    static const KernelSet set{MR, NR, f32, f16, bf16, softmax, gelu, logSumExp, layerNorm, f32Direct};
    return set;
}

} // namespace qm::gemm_detail
