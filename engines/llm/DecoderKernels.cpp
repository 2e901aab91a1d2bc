#include "llm/DecoderKernels.h"

#include "llm/KvCache.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace qm::llm {

namespace {

// exp(x) = 2^n · e^r with n = round(x / ln 2) and |r| ≤ ln 2 / 2, e^r from its degree-6 polynomial: a few ulp,
// 0 below -87 (so masked scores of -inf give exactly 0) and finite up to 88.
constexpr float expHigh = 88.0f;
constexpr float expLow = -87.0f;
constexpr float log2e = 1.44269504088896341f;
constexpr float ln2High = 0.693359375f;
constexpr float ln2Low = -2.12194440e-4f;
constexpr float expPoly[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                             4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

namespace portable {

struct V {
    static constexpr int width = 1;
    static constexpr int tileRows = 4;
    float v;
    static V zero() { return {0.0f}; }
    static V set(float x) { return {x}; }
    static V load(const float* p) { return {*p}; }
    static V loadPart(const float* p, int) { return {*p}; }
    void store(float* p) const { *p = v; }
    void storePart(float* p, int) const { *p = v; }
};

inline V operator+(V a, V b) {
    return {a.v + b.v};
}
inline V operator-(V a, V b) {
    return {a.v - b.v};
}
inline V operator*(V a, V b) {
    return {a.v * b.v};
}
inline V operator/(V a, V b) {
    return {a.v / b.v};
}
inline V fma(V a, V b, V c) {
    return {std::fma(a.v, b.v, c.v)};
}
inline V max(V a, V b) {
    return {std::max(a.v, b.v)};
}
inline float sum(V a) {
    return a.v;
}
inline float largest(V a) {
    return a.v;
}
inline V exp(V a) {
    return {a.v < expLow ? 0.0f : std::exp(std::min(a.v, expHigh))};
}

constexpr const char* name = "portable";
#include "llm/DecoderKernels.inc"

} // namespace portable

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#endif
namespace avx2 {

struct V {
    static constexpr int width = 8;
    static constexpr int tileRows = 2;
    __m256 v;
    static __m256i mask(int count) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static V zero() { return {_mm256_setzero_ps()}; }
    static V set(float x) { return {_mm256_set1_ps(x)}; }
    static V load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static V loadPart(const float* p, int count) { return {_mm256_maskload_ps(p, mask(count))}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    void storePart(float* p, int count) const { _mm256_maskstore_ps(p, mask(count), v); }
};

inline V operator+(V a, V b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline V operator-(V a, V b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline V operator*(V a, V b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
inline V operator/(V a, V b) {
    return {_mm256_div_ps(a.v, b.v)};
}
inline V fma(V a, V b, V c) {
    return {_mm256_fmadd_ps(a.v, b.v, c.v)};
}
inline V max(V a, V b) {
    return {_mm256_max_ps(a.v, b.v)};
}
inline float sum(V a) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
    const __m128 h = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_movehdup_ps(h)));
}
inline float largest(V a) {
    const __m128 s = _mm_max_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
    const __m128 h = _mm_max_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_max_ss(h, _mm_movehdup_ps(h)));
}
inline V exp(V a) {
    const __m256 tooSmall = _mm256_cmp_ps(a.v, _mm256_set1_ps(expLow), _CMP_LT_OQ);
    const __m256 x = _mm256_max_ps(_mm256_min_ps(a.v, _mm256_set1_ps(expHigh)), _mm256_set1_ps(expLow));
    const __m256 n =
        _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(ln2High), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(ln2Low), r);
    __m256 p = _mm256_set1_ps(expPoly[0]);
    for (int i = 1; i < 6; ++i) {
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(expPoly[i]));
    }
    const __m256 y = _mm256_add_ps(_mm256_fmadd_ps(p, _mm256_mul_ps(r, r), r), _mm256_set1_ps(1.0f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return {_mm256_andnot_ps(tooSmall, _mm256_mul_ps(y, _mm256_castsi256_ps(bits)))};
}

constexpr const char* name = "avx2";
#include "llm/DecoderKernels.inc"

} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options

// GCC 12's AVX-512 headers start some conversions from an "undefined" register and then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC push_options
#pragma GCC target("avx512f")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#endif
namespace avx512 {

struct V {
    static constexpr int width = 16;
    static constexpr int tileRows = 6;
    __m512 v;
    static __mmask16 mask(int count) { return static_cast<__mmask16>((1u << count) - 1); }
    static V zero() { return {_mm512_setzero_ps()}; }
    static V set(float x) { return {_mm512_set1_ps(x)}; }
    static V load(const float* p) { return {_mm512_loadu_ps(p)}; }
    static V loadPart(const float* p, int count) { return {_mm512_maskz_loadu_ps(mask(count), p)}; }
    void store(float* p) const { _mm512_storeu_ps(p, v); }
    void storePart(float* p, int count) const { _mm512_mask_storeu_ps(p, mask(count), v); }
};

inline V operator+(V a, V b) {
    return {_mm512_add_ps(a.v, b.v)};
}
inline V operator-(V a, V b) {
    return {_mm512_sub_ps(a.v, b.v)};
}
inline V operator*(V a, V b) {
    return {_mm512_mul_ps(a.v, b.v)};
}
inline V operator/(V a, V b) {
    return {_mm512_div_ps(a.v, b.v)};
}
inline V fma(V a, V b, V c) {
    return {_mm512_fmadd_ps(a.v, b.v, c.v)};
}
inline V max(V a, V b) {
    return {_mm512_max_ps(a.v, b.v)};
}
inline float sum(V a) {
    return _mm512_reduce_add_ps(a.v);
}
inline float largest(V a) {
    return _mm512_reduce_max_ps(a.v);
}
inline V exp(V a) {
    const __mmask16 keep = _mm512_cmp_ps_mask(a.v, _mm512_set1_ps(expLow), _CMP_GE_OQ);
    const __m512 x = _mm512_max_ps(_mm512_min_ps(a.v, _mm512_set1_ps(expHigh)), _mm512_set1_ps(expLow));
    const __m512 n =
        _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(ln2High), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(ln2Low), r);
    __m512 p = _mm512_set1_ps(expPoly[0]);
    for (int i = 1; i < 6; ++i) {
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(expPoly[i]));
    }
    const __m512 y = _mm512_add_ps(_mm512_fmadd_ps(p, _mm512_mul_ps(r, r), r), _mm512_set1_ps(1.0f));
    const __m512i bits = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return {_mm512_maskz_mul_ps(keep, y, _mm512_castsi512_ps(bits))};
}

constexpr const char* name = "avx512";
#include "llm/DecoderKernels.inc"

} // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

} // namespace

const DecoderKernels& DecoderKernels::best() {
    static const DecoderKernels* chosen = available().back();
    return *chosen;
}

std::vector<const DecoderKernels*> DecoderKernels::available() {
    std::vector<const DecoderKernels*> tables = {&portable::table};
    if (hasAvx2()) {
        tables.push_back(&avx2::table);
    }
    if (hasAvx512()) {
        tables.push_back(&avx512::table);
    }
    return tables;
}

} // namespace qm::llm
