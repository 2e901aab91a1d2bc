#include "llm/QuantizedActivations.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qm::llm {

namespace {

constexpr int levels = QuantizedActivations::levels;

// 127 · (65536 + 256 + 1): the largest value whose top byte stays within ±127.
constexpr float fullScale = 8355711.0f;

// out: the token's first byte of its top level. Input k's byte of level l is at out + k / 4 * stride + k % 4 +
// l * levelStride.
void quantizeToken(const float* x, int64_t cols, int gs, int8_t* out, int64_t stride, int64_t levelStride,
                   float* scales, float* sums) {
    for (int64_t g = 0; g < cols / gs; ++g) {
        const float* v = x + g * gs;
        float peak = 0.0f;
        for (int i = 0; i < gs; ++i) {
            peak = std::max(peak, std::fabs(v[i]));
        }
        const float scale = peak / fullScale;
        const float inverse = peak > 0.0f ? fullScale / peak : 0.0f;
        int32_t sum = 0;
        for (int i = 0; i < gs; ++i) {
            const auto q = static_cast<int32_t>(std::clamp(std::nearbyint(v[i] * inverse), -fullScale, fullScale));
            const int32_t t = (q + 32896) >> 16;
            const int32_t rest = q - t * 65536;
            const int32_t m = (rest + 128) >> 8;
            int8_t* quad = out + (g * gs + i) / 4 * stride + (g * gs + i) % 4;
            quad[0] = static_cast<int8_t>(t);
            quad[levelStride] = static_cast<int8_t>(m);
            quad[2 * levelStride] = static_cast<int8_t>(rest - m * 256);
            sum += q;
        }
        scales[g] = scale;
        sums[g] = scale * static_cast<float>(sum);
    }
}

// GCC 12's AVX-512 headers start reductions and conversions from an "undefined" register and then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same steps sixteen inputs at a time, with the same results to the bit: the peak is a maximum, the rounding
// that of nearbyint (to nearest even), and the group's sum an exact integer. A tail shorter than sixteen is read
// masked, as zeros, which add nothing to either.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void quantizeTokenAvx512(const float* x, int64_t cols, int gs,
                                                                              int8_t* out, int64_t stride,
                                                                              int64_t levelStride, float* scales,
                                                                              float* sums) {
    for (int64_t g = 0; g < cols / gs; ++g) {
        const float* v = x + g * gs;
        __m512 peaks = _mm512_setzero_ps();
        for (int i = 0; i < gs; i += 16) {
            const __mmask16 m = gs - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (gs - i)) - 1);
            // A NaN input leaves the peak as it was, as std::max does.
            peaks = _mm512_max_ps(_mm512_abs_ps(_mm512_maskz_loadu_ps(m, v + i)), peaks);
        }
        const float peak = _mm512_reduce_max_ps(peaks);
        const float scale = peak / fullScale;
        const __m512 inverse = _mm512_set1_ps(peak > 0.0f ? fullScale / peak : 0.0f);
        const __m512 hi = _mm512_set1_ps(fullScale);
        const __m512 lo = _mm512_set1_ps(-fullScale);
        __m512i sum = _mm512_setzero_si512();
        for (int i = 0; i < gs; i += 16) {
            const __mmask16 m = gs - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (gs - i)) - 1);
            const __m512 scaled = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, v + i), inverse);
            const __m512i q = _mm512_cvtps_epi32(_mm512_max_ps(_mm512_min_ps(scaled, hi), lo));
            const __m512i t = _mm512_srai_epi32(_mm512_add_epi32(q, _mm512_set1_epi32(32896)), 16);
            const __m512i rest = _mm512_sub_epi32(q, _mm512_slli_epi32(t, 16));
            const __m512i mid = _mm512_srai_epi32(_mm512_add_epi32(rest, _mm512_set1_epi32(128)), 8);
            const __m512i bottom = _mm512_sub_epi32(rest, _mm512_slli_epi32(mid, 8));
            // Each level's four bytes per quad as one 32-bit word: the quads of the three levels interleaved.
            alignas(16) uint32_t words[levels][4];
            _mm_store_si128(reinterpret_cast<__m128i*>(words[0]), _mm512_cvtepi32_epi8(t));
            _mm_store_si128(reinterpret_cast<__m128i*>(words[1]), _mm512_cvtepi32_epi8(mid));
            _mm_store_si128(reinterpret_cast<__m128i*>(words[2]), _mm512_cvtepi32_epi8(bottom));
            int8_t* quad = out + (g * gs + i) / 4 * stride;
            for (int j = 0; j < std::min(4, (gs - i) / 4); ++j) {
                for (int level = 0; level < levels; ++level) {
                    std::memcpy(quad + j * stride + level * levelStride, &words[level][j], 4);
                }
            }
            sum = _mm512_add_epi32(sum, q);
        }
        scales[g] = scale;
        sums[g] = scale * static_cast<float>(_mm512_reduce_add_epi32(sum));
    }
}

#pragma GCC diagnostic pop

using TokenFn = void (*)(const float*, int64_t, int, int8_t*, int64_t, int64_t, float*, float*);

TokenFn tokenFunction() {
    static const TokenFn fn =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
            ? quantizeTokenAvx512
            : quantizeToken;
    return fn;
}

} // namespace

void QuantizedActivations::quantize(const float* x, int64_t n, int64_t c, int gs, ThreadPool& pool, Layout l) {
    if (gs <= 0 || gs % 4 != 0 || c % gs != 0) {
        throw std::invalid_argument("activation block does not divide the row");
    }
    layout = l;
    tokens = n;
    cols = c;
    groupSize = gs;
    const bool rows = l == Layout::Rows;
    slots = rows ? 0 : std::min<int64_t>(n, packTokens);
    paddedTokens = rows ? (n + tileTokens - 1) / tileTokens * tileTokens + 1 : n;
    rowStride = rows ? (c + 63) / 64 * 64 : 0;
    const int64_t packs = (n + packTokens - 1) / packTokens;
    // Grown only: every byte a call reads it writes first, and shrinking would make the next longer row clear
    // again what it is about to overwrite (a prompt's down projection, some 14 MB, once per layer).
    const size_t bytes = size_t(rows ? levels * paddedTokens * rowStride : packs * c * slots * levels);
    if (codes.size() < bytes) {
        codes.resize(bytes);
    }
    scales.assign(size_t(paddedTokens * groups()), 0.0f);
    sums.assign(size_t(paddedTokens * groups()), 0.0f);
    if (rows) {
        // The padding rows' products are computed and dropped: zeros keep them from reading stale bytes.
        std::fill_n(codes.data() + n * levels * rowStride, (paddedTokens - n) * levels * rowStride, int8_t{0});
    }
    const TokenFn quantizeToken = tokenFunction();
    const auto run = [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            const int64_t i = int64_t(t);
            int8_t* out = rows ? codes.data() + i * levels * rowStride : codes.data() + quadOffset(i, 0);
            quantizeToken(x + i * c, c, gs, out, rows ? 4 : quadStride(), rows ? rowStride : 4,
                          scales.data() + i * groups(), sums.data() + i * groups());
        }
    };
    if (n < 4) {
        run(0, size_t(n));
    } else {
        pool.parallelFor(size_t(n), run);
    }
}

} // namespace qm::llm
