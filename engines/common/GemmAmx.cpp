// Compiled with -mamx-tile -mamx-bf16 and the AVX-512 flags (AVX512_BF16 included: every CPU with AMX-BF16 has
// it): intrinsics and plain loops only, no library templates, so no tile instruction can reach code that other
// CPUs run.
#include "common/Amx.h"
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

constexpr size_t NR = 32;
constexpr size_t tileK = amxTileK;

// Palette 1, all eight tiles 16 rows of 64 bytes: tmm0–3 the sums of a 32 × 32 block (16 × 16 float32 each),
// tmm4–5 two 16-row slices of A (32 bfloat16 of the reduction a row), tmm6–7 two 16-column slices of B
// (16 bfloat16 pairs of the reduction, 16 columns).
struct alignas(64) TileConfig {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t bytesPerRow[16] = {64, 64, 64, 64, 64, 64, 64, 64};
    uint8_t rows[16] = {16, 16, 16, 16, 16, 16, 16, 16};
};
static_assert(sizeof(TileConfig) == 64);

const TileConfig tileConfig;

// The tile loads tell the compiler of no memory they read: what was stored before them must be stored by then.
inline void memoryBarrier() {
    __asm__ volatile("" ::: "memory");
}

// A block of up to 32 rows × 32 columns: steps × 32 values of the reduction, A [32][lda] bfloat16 (rows past
// `rows` and values past the reduction zero), B one panel slice [steps · 16][32][2]. Only the live rows and
// columns of c are read or written.
template <bool Lower>
void block(size_t rows, size_t columns, size_t steps, const uint16_t* a, size_t lda, const uint16_t* b, float* c,
           size_t ldc, const float* bias, bool accumulate) {
    amxLoadTileConfig(&tileConfig);
    memoryBarrier();
    const long aStride = long(lda * sizeof(uint16_t));
    constexpr long bStride = NR * 2 * sizeof(uint16_t);
    // A whole block without a bias is summed on the tiles from c itself (each reduction block after the first).
    const bool direct = rows == 32 && columns == NR && !bias;
    const long cStride = long(ldc * sizeof(float));
    if (direct && accumulate) {
        _tile_loadd(0, c, cStride);
        _tile_loadd(1, c + 16, cStride);
        _tile_loadd(2, c + 16 * ldc, cStride);
        _tile_loadd(3, c + 16 * ldc + 16, cStride);
    } else {
        _tile_zero(0);
        _tile_zero(1);
        if (Lower) {
            _tile_zero(2);
            _tile_zero(3);
        }
    }
    for (size_t s = 0; s < steps; ++s) {
        const uint16_t* as = a + s * tileK;
        const uint16_t* bs = b + s * (tileK / 2) * NR * 2;
        // Each operand tile is loaded again only once the products that read it have started; ordered so that
        // every load has one or two products to run behind.
        _tile_loadd(6, bs, bStride);
        _tile_loadd(4, as, aStride);
        _tile_dpbf16ps(0, 4, 6);
        if (Lower) {
            _tile_loadd(5, as + 16 * lda, aStride);
            _tile_dpbf16ps(2, 5, 6);
        }
        _tile_loadd(7, bs + 32, bStride);
        _tile_dpbf16ps(1, 4, 7);
        if (Lower) {
            _tile_dpbf16ps(3, 5, 7);
        }
    }
    if (direct) {
        _tile_stored(0, c, cStride);
        _tile_stored(1, c + 16, cStride);
        _tile_stored(2, c + 16 * ldc, cStride);
        _tile_stored(3, c + 16 * ldc + 16, cStride);
        return;
    }
    alignas(64) float sums[32][NR];
    _tile_stored(0, &sums[0][0], long(NR * sizeof(float)));
    _tile_stored(1, &sums[0][16], long(NR * sizeof(float)));
    if (Lower) {
        _tile_stored(2, &sums[16][0], long(NR * sizeof(float)));
        _tile_stored(3, &sums[16][16], long(NR * sizeof(float)));
    }
    memoryBarrier();
    const __mmask16 m0 = tailMask(columns), m1 = tailMask(columns > 16 ? columns - 16 : 0);
    const __m512 b0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
    const __m512 b1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
    for (size_t i = 0; i < rows; ++i) {
        float* row = c + i * ldc;
        __m512 lo = _mm512_add_ps(_mm512_load_ps(sums[i]), b0);
        __m512 hi = _mm512_add_ps(_mm512_load_ps(sums[i] + 16), b1);
        if (accumulate) {
            lo = _mm512_add_ps(lo, _mm512_maskz_loadu_ps(m0, row));
            hi = _mm512_add_ps(hi, _mm512_maskz_loadu_ps(m1, row + 16));
        }
        _mm512_mask_storeu_ps(row, m0, lo);
        _mm512_mask_storeu_ps(row + 16, m1, hi);
    }
}

void tileBlock(size_t rows, size_t columns, size_t steps, const uint16_t* a, size_t lda, const uint16_t* b, float* c,
               size_t ldc, const float* bias, bool accumulate) {
    if (rows > 16) {
        block<true>(rows, columns, steps, a, lda, b, c, ldc, bias, accumulate);
    } else {
        block<false>(rows, columns, steps, a, lda, b, c, ldc, bias, accumulate);
    }
}

// Rows of A rounded to bfloat16 as they stand (a tile row is 32 consecutive values of one row), zero past kc up
// to ldOut and in the rows up to the next multiple of 32.
void packTileRows(const float* a, size_t lda, size_t rows, size_t kc, size_t ldOut, uint16_t* out) {
    const size_t padded = (rows + 31) / 32 * 32;
    for (size_t r = 0; r < padded; ++r) {
        uint16_t* dst = out + r * ldOut;
        const float* src = a + r * lda;
        const size_t live = r < rows ? kc : 0;
        for (size_t k = 0; k < ldOut; k += 32) {
            const __mmask16 m0 = tailMask(live > k ? live - k : 0);
            const __mmask16 m1 = tailMask(live > k + 16 ? live - k - 16 : 0);
            const __m512 lo = _mm512_maskz_loadu_ps(m0, src + k);
            const __m512 hi = _mm512_maskz_loadu_ps(m1, src + k + 16);
            _mm512_storeu_si512(dst + k, (__m512i)_mm512_cvtne2ps_pbh(hi, lo));
        }
    }
}

} // namespace

const void* amxTileConfig() {
    return &tileConfig;
}

const KernelSet& amxBf16Kernels() {
    static const KernelSet set = [] {
        KernelSet s = avx512Bf16Kernels();
        s.pairAlign = tileK;
        s.tileBlock = tileBlock;
        s.packTileRows = packTileRows;
        return s;
    }();
    return set;
}

} // namespace qm::gemm_detail
