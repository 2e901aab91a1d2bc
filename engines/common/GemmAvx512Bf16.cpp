// Compiled with the AVX-512 flags and -mavx512bf16: intrinsics and plain loops only, no library templates, so
// nothing built for this instruction set can be picked by the linker for code other CPUs run.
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

inline __m512bh pairs(__m512i v) {
    return (__m512bh)v;
}

// acc += the pair at *a, broadcast, dotted with each lane's pair of b. One vpbroadcastd serves a row's two
// products; on AMD's Zen 5 the instruction's own {1to16} broadcast ran the in-cache tile at 76 % of its peak
// against 93 % for this form.
inline void dot(__m512& acc, __m512bh b, const uint32_t* a) {
    acc = _mm512_dpbf16_ps(acc, (__m512bh)_mm512_set1_epi32(int(*a)), b);
}

// Each vdpbf16ps adds two products per lane: the tile's 24 sums take 16 columns × one reduction pair each.
template <int M>
void tile(size_t count, const uint32_t* a, const uint16_t* b, float* c, size_t ldc, const float* bias,
          bool accumulate) {
    __m512 lo[M], hi[M];
    startTile<M>(lo, hi, c, ldc, bias, accumulate);
    for (size_t p = 0; p < count; ++p) {
        const __m512bh v0 = pairs(_mm512_loadu_si512(b));
        const __m512bh v1 = pairs(_mm512_loadu_si512(b + 32));
#pragma GCC unroll 12
        for (int i = 0; i < M; ++i) {
            dot(lo[i], v0, a + i);
            dot(hi[i], v1, a + i);
        }
        a += MR;
        b += 2 * NR;
    }
    storeTile<M>(lo, hi, c, ldc);
}

void bf16Pairs(size_t rows, size_t count, const uint32_t* a, const uint16_t* b, float* c, size_t ldc, const float* bias,
               bool accumulate) {
    using Tile = void (*)(size_t, const uint32_t*, const uint16_t*, float*, size_t, const float*, bool);
    static constexpr Tile tiles[MR] = {tile<1>, tile<2>, tile<3>, tile<4>,  tile<5>,  tile<6>,
                                       tile<7>, tile<8>, tile<9>, tile<10>, tile<11>, tile<12>};
    tiles[(rows < MR ? rows : MR) - 1](count, a, b, c, ldc, bias, accumulate);
}

// Round to nearest even, as vcvtne2ps2bf16 does; NaN stays NaN.
inline uint32_t roundBf16(float f) {
    const uint32_t bits = __builtin_bit_cast(uint32_t, f);
    if ((bits & 0x7fffffffu) > 0x7f800000u) {
        return (bits >> 16) | 0x40u;
    }
    return (bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16;
}

inline uint32_t pairOf(const float* src, size_t kk, size_t kc) {
    return roundBf16(src[kk]) | (kk + 1 < kc ? roundBf16(src[kk + 1]) << 16 : 0u);
}

// Four rows at a time: each row's 32 (then 8) values become 16 (4) pairs, and 4 × 4 transposes of the pairs
// store them in the kernel's [pair][row] order with whole 16-byte writes.
void packPairs(const float* a, size_t lda, size_t rows, size_t kc, size_t mr, uint32_t* out) {
    const size_t count = (kc + 1) / 2;
    const size_t strips = (rows + mr - 1) / mr;
    for (size_t s = 0; s < strips; ++s) {
        uint32_t* strip = out + s * count * mr;
        const size_t live = rows - s * mr < mr ? rows - s * mr : mr;
        size_t r = 0;
        for (; r + 4 <= live; r += 4) {
            const float* src = a + (s * mr + r) * lda;
            size_t p = 0;
            for (; 2 * p + 32 <= kc; p += 16) {
                __m512i q[4];
                for (int i = 0; i < 4; ++i) {
                    const float* row = src + size_t(i) * lda + 2 * p;
                    q[i] = (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(row + 16), _mm512_loadu_ps(row));
                }
                // Within each 128-bit lane, a 4 × 4 transpose: u[j] lane l holds pair 4l + j of the four rows.
                const __m512i t0 = _mm512_unpacklo_epi32(q[0], q[1]), t1 = _mm512_unpackhi_epi32(q[0], q[1]);
                const __m512i t2 = _mm512_unpacklo_epi32(q[2], q[3]), t3 = _mm512_unpackhi_epi32(q[2], q[3]);
                const __m512i u[4] = {_mm512_unpacklo_epi64(t0, t2), _mm512_unpackhi_epi64(t0, t2),
                                      _mm512_unpacklo_epi64(t1, t3), _mm512_unpackhi_epi64(t1, t3)};
                uint32_t* at = strip + p * mr + r;
                for (int j = 0; j < 4; ++j) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size_t(j) * mr), _mm512_castsi512_si128(u[j]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size_t(4 + j) * mr),
                                     _mm512_extracti32x4_epi32(u[j], 1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size_t(8 + j) * mr),
                                     _mm512_extracti32x4_epi32(u[j], 2));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size_t(12 + j) * mr),
                                     _mm512_extracti32x4_epi32(u[j], 3));
                }
            }
            for (; 2 * p + 8 <= kc; p += 4) {
                __m128 q[4];
                for (int i = 0; i < 4; ++i) {
                    const __m128bh h = _mm256_cvtneps_pbh(_mm256_loadu_ps(src + size_t(i) * lda + 2 * p));
                    q[i] = (__m128)h;
                }
                _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
                for (int i = 0; i < 4; ++i) {
                    _mm_storeu_ps(reinterpret_cast<float*>(strip + (p + size_t(i)) * mr + r), q[i]);
                }
            }
            for (; p < count; ++p) {
                for (size_t i = 0; i < 4; ++i) {
                    strip[p * mr + r + i] = pairOf(src + i * lda, 2 * p, kc);
                }
            }
        }
        for (; r < live; ++r) {
            const float* src = a + (s * mr + r) * lda;
            for (size_t p = 0; p < count; ++p) {
                strip[p * mr + r] = pairOf(src, 2 * p, kc);
            }
        }
    }
}

// Two rows' 32 columns rounded at once (the even row in the low half), then their halfwords interleaved into
// the column pairs the kernel reads.
void packRowPairs(const float* data, size_t k, size_t n, size_t strideK, size_t nr, size_t pairCount, uint16_t* out) {
    alignas(64) static constexpr uint16_t order[32] = {0, 16, 1, 17, 2,  18, 3,  19, 4,  20, 5,  21, 6,  22, 7,  23,
                                                       8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
    const __m512i interleave = _mm512_load_si512(order);
    const size_t panels = (n + nr - 1) / nr;
    for (size_t p = 0; p < panels; ++p) {
        const size_t width = n - p * nr < nr ? n - p * nr : nr;
        uint16_t* panel = out + p * pairCount * nr * 2;
        for (size_t q = 0; q < pairCount; ++q) {
            const float* even = 2 * q < k ? data + 2 * q * strideK + p * nr : nullptr;
            const float* odd = 2 * q + 1 < k ? even + strideK : nullptr;
            for (size_t j = 0; j < nr; j += 16) {
                const __mmask16 live = tailMask(width > j ? width - j : 0);
                const __m512 a = even ? _mm512_maskz_loadu_ps(live, even + j) : _mm512_setzero_ps();
                const __m512 b = odd ? _mm512_maskz_loadu_ps(live, odd + j) : _mm512_setzero_ps();
                const __m512i both = (__m512i)_mm512_cvtne2ps_pbh(b, a);
                _mm512_storeu_si512(panel + (q * nr + j) * 2, _mm512_permutexvar_epi16(interleave, both));
            }
        }
    }
}

// The softmax's last pass writes bfloat16 (the next product's operand) in place of float32.
void softmaxBf16(float* x, size_t n, float scale, uint16_t* out, size_t padded) {
    const __m512 inv = _mm512_set1_ps(softmaxExp(x, n, scale));
    for (size_t i = 0; i < padded; i += 32) {
        const __mmask16 m0 = tailMask(n > i ? n - i : 0), m1 = tailMask(n > i + 16 ? n - i - 16 : 0);
        const __m512 lo = _mm512_mul_ps(_mm512_maskz_loadu_ps(m0, x + i), inv);
        const __m512 hi = _mm512_mul_ps(_mm512_maskz_loadu_ps(m1, x + i + 16), inv);
        const __mmask32 live = padded - i >= 32 ? ~__mmask32(0) : __mmask32((1u << (padded - i)) - 1);
        _mm512_mask_storeu_epi16(out + i, live, (__m512i)_mm512_cvtne2ps_pbh(hi, lo));
    }
}

} // namespace

const KernelSet& avx512Bf16Kernels() {
    static const KernelSet set = [] {
        KernelSet s = avx512Kernels();
        s.bf16Pairs = bf16Pairs;
        s.packPairs = packPairs;
        s.packRowPairs = packRowPairs;
        s.softmaxBf16 = softmaxBf16;
        return s;
    }();
    return set;
}

} // namespace qm::gemm_detail
