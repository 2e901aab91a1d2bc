// Compiled with -mavx2 -mfma -mf16c: intrinsics and plain loops only, no library templates, so nothing
// built for AVX2 can be picked by the linker for code the portable path runs.
#include "common/GemmKernels.h"

#include <immintrin.h>

namespace qm::gemm_detail {

namespace {

constexpr size_t MR = 6;
constexpr size_t NR = 16;

struct Half {
    static __m256 load(const uint16_t* p) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
};

struct Brain {
    static __m256 load(const uint16_t* p) {
        const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
    }
};

struct Single {
    static __m256 load(const float* p) { return _mm256_loadu_ps(p); }
};

// Direct: a is row-major with rows lda apart instead of packed [kc][MR].
template <int M, typename Conv, typename B, bool Direct = false>
void tile(size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias, bool accumulate,
          size_t lda = 0) {
    __m256 lo[M], hi[M];
    if (accumulate) {
#pragma GCC unroll 6
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm256_loadu_ps(c + size_t(i) * ldc);
            hi[i] = _mm256_loadu_ps(c + size_t(i) * ldc + 8);
        }
    } else {
#pragma GCC unroll 6
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm256_setzero_ps();
            hi[i] = _mm256_setzero_ps();
        }
    }
    if (bias) {
        const __m256 b0 = _mm256_loadu_ps(bias);
        const __m256 b1 = _mm256_loadu_ps(bias + 8);
#pragma GCC unroll 6
        for (int i = 0; i < M; ++i) {
            lo[i] = _mm256_add_ps(lo[i], b0);
            hi[i] = _mm256_add_ps(hi[i], b1);
        }
    }
    for (size_t k = 0; k < kc; ++k) {
        const __m256 v0 = Conv::load(b);
        const __m256 v1 = Conv::load(b + 8);
#pragma GCC unroll 6
        for (int i = 0; i < M; ++i) {
            const __m256 s = _mm256_broadcast_ss(Direct ? a + size_t(i) * lda : a + i);
            lo[i] = _mm256_fmadd_ps(s, v0, lo[i]);
            hi[i] = _mm256_fmadd_ps(s, v1, hi[i]);
        }
        a += Direct ? 1 : MR;
        b += NR;
    }
#pragma GCC unroll 6
    for (int i = 0; i < M; ++i) {
        _mm256_storeu_ps(c + size_t(i) * ldc, lo[i]);
        _mm256_storeu_ps(c + size_t(i) * ldc + 8, hi[i]);
    }
}

template <typename Conv, typename B>
void dispatch(size_t rows, size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias,
              bool accumulate) {
    switch (rows) {
    case 1:
        return tile<1, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 2:
        return tile<2, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 3:
        return tile<3, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 4:
        return tile<4, Conv>(kc, a, b, c, ldc, bias, accumulate);
    case 5:
        return tile<5, Conv>(kc, a, b, c, ldc, bias, accumulate);
    default:
        return tile<6, Conv>(kc, a, b, c, ldc, bias, accumulate);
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
    default:
        return tile<6, Single, float, true>(kc, a, b, c, ldc, bias, accumulate, lda);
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

// exp(x): 2^n · e^r with |r| ≤ ln2/2, a degree-6 Taylor polynomial (relative error < 2e-7); underflows
// to 0 below -87.
inline __m256 exp(__m256 x) {
    const __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(bits)));
}

inline __m256i tailMask(size_t left) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int count = left >= 8 ? 8 : int(left);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
}

inline float horizontal(__m256 v, bool max) {
    __m128 x = max ? _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1))
                   : _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    __m128 y = _mm_movehl_ps(x, x);
    x = max ? _mm_max_ps(x, y) : _mm_add_ps(x, y);
    y = _mm_shuffle_ps(x, x, 1);
    x = max ? _mm_max_ss(x, y) : _mm_add_ss(x, y);
    return _mm_cvtss_f32(x);
}

void softmax(float* x, size_t n, float scale) {
    const __m256 vs = _mm256_set1_ps(scale);
    const __m256 lowest = _mm256_set1_ps(-__builtin_inff());
    __m256 peak = lowest;
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        const __m256 v = _mm256_mul_ps(_mm256_maskload_ps(x + i, m), vs);
        peak = _mm256_max_ps(peak, _mm256_blendv_ps(lowest, v, _mm256_castsi256_ps(m)));
    }
    const __m256 top = _mm256_set1_ps(horizontal(peak, true));
    __m256 sum = _mm256_setzero_ps();
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        const __m256 e =
            _mm256_and_ps(exp(_mm256_fmsub_ps(_mm256_maskload_ps(x + i, m), vs, top)), _mm256_castsi256_ps(m));
        sum = _mm256_add_ps(sum, e);
        _mm256_maskstore_ps(x + i, m, e);
    }
    const __m256 inv = _mm256_set1_ps(1.0f / horizontal(sum, false));
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        _mm256_maskstore_ps(x + i, m, _mm256_mul_ps(_mm256_maskload_ps(x + i, m), inv));
    }
}

// Φ(x)·2 via erfc of |x|/√2 (Abramowitz–Stegun 7.1.26, absolute error < 1.5e-7), so the negative tail
// keeps its relative precision.
void gelu(float* x, size_t n) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        const __m256 v = _mm256_maskload_ps(x + i, m);
        const __m256 z = _mm256_mul_ps(_mm256_andnot_ps(signBit, v), _mm256_set1_ps(0.70710678118654752f));
        const __m256 t =
            _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(z, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
        __m256 p = _mm256_set1_ps(1.061405429f);
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
        p = _mm256_mul_ps(p, t);
        const __m256 q = _mm256_mul_ps(p, exp(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), z), z)));
        const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 twice = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), q), q, negative);
        _mm256_maskstore_ps(x + i, m, _mm256_mul_ps(_mm256_mul_ps(v, _mm256_set1_ps(0.5f)), twice));
    }
}

float logSumExp(const float* x, size_t n) {
    const __m256 lowest = _mm256_set1_ps(-__builtin_inff());
    __m256 peak = lowest;
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        peak = _mm256_max_ps(peak, _mm256_blendv_ps(lowest, _mm256_maskload_ps(x + i, m), _mm256_castsi256_ps(m)));
    }
    const float top = horizontal(peak, true);
    if (top == -__builtin_inff()) {
        return top;
    }
    const __m256 vt = _mm256_set1_ps(top);
    __m256 sum = _mm256_setzero_ps();
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        sum = _mm256_add_ps(
            sum, _mm256_and_ps(exp(_mm256_sub_ps(_mm256_maskload_ps(x + i, m), vt)), _mm256_castsi256_ps(m)));
    }
    return __builtin_logf(horizontal(sum, false)) + top;
}

// As the AVX-512 one: two passes, four independent sums each.
void layerNorm(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out) {
    __m256 s[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (size_t i = 0, j = 0; i < n; i += 8, j = (j + 1) % 4) {
        s[j] = _mm256_add_ps(s[j], _mm256_maskload_ps(x + i, tailMask(n - i)));
    }
    const float mean =
        horizontal(_mm256_add_ps(_mm256_add_ps(s[0], s[1]), _mm256_add_ps(s[2], s[3])), false) / float(n);
    const __m256 vm = _mm256_set1_ps(mean);
    for (auto& v : s) {
        v = _mm256_setzero_ps();
    }
    for (size_t i = 0, j = 0; i < n; i += 8, j = (j + 1) % 4) {
        const __m256i m = tailMask(n - i);
        const __m256 d = _mm256_and_ps(_mm256_sub_ps(_mm256_maskload_ps(x + i, m), vm), _mm256_castsi256_ps(m));
        s[j] = _mm256_fmadd_ps(d, d, s[j]);
    }
    const float variance =
        horizontal(_mm256_add_ps(_mm256_add_ps(s[0], s[1]), _mm256_add_ps(s[2], s[3])), false) / float(n);
    const __m256 inv = _mm256_set1_ps(1.0f / __builtin_sqrtf(variance + eps));
    for (size_t i = 0; i < n; i += 8) {
        const __m256i m = tailMask(n - i);
        const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_maskload_ps(x + i, m), vm), inv);
        _mm256_maskstore_ps(out + i, m,
                            _mm256_fmadd_ps(d, _mm256_maskload_ps(weight + i, m), _mm256_maskload_ps(bias + i, m)));
    }
}

} // namespace

const KernelSet& avx2Kernels() {
    static const KernelSet set{MR, NR, f32, f16, bf16, softmax, gelu, logSumExp, layerNorm, f32Direct};
    return set;
}

} // namespace qm::gemm_detail
