#pragma once

// The micro-kernels behind qm::gemm, one set per instruction set. Only plain declarations here: the AVX
// files are compiled with their own -m flags and must not instantiate library code shared with the rest.

#include <cstddef>
#include <cstdint>

namespace qm::gemm_detail {

// Values of the reduction in one AMX tile row (64 bytes of bfloat16).
constexpr size_t amxTileK = 32;

// c[rows][nr] = a · b + bias[nr] (when given) + c (when accumulate) for one tile, rows in [1, mr]. a is packed
// [kc][mr], b one panel slice [kc][nr].
template <typename B>
using TileKernel = void (*)(size_t rows, size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias,
                            bool accumulate);

// The f32 tile reading a in place, rows lda apart (no packing), for products too narrow to repay packing a.
using DirectKernel = void (*)(size_t rows, size_t kc, const float* a, size_t lda, const float* b, float* c, size_t ldc,
                              const float* bias, bool accumulate);

// Bfloat16 products for one tile: a packed [pairs][mr] as two bfloat16 per word (the even reduction index in the
// low half), b one panel slice [pairs][nr][2].
using PairKernel = void (*)(size_t rows, size_t pairs, const uint32_t* a, const uint16_t* b, float* c, size_t ldc,
                            const float* bias, bool accumulate);
// A block of rows ≤ mr · strips, kc values each, rounded to bfloat16 pairs into [strip][(kc + 1) / 2][mr].
using PairPacker = void (*)(const float* a, size_t lda, size_t rows, size_t kc, size_t mr, uint32_t* out);

// A matrix of k rows and n columns, columns side by side (row kk at data + kk · strideK), rounded to bfloat16
// pairs of rows into panels of nr columns, [panel][pairs][nr][2] (pairs ≥ (k + 1) / 2), zero past the last row and
// column.
using RowPairPacker = void (*)(const float* data, size_t k, size_t n, size_t strideK, size_t nr, size_t pairs,
                               uint16_t* out);

// AMX tiles: c[rows][columns] (rows, columns ≤ 32) = a · b + bias (when given) + c (when accumulate) over steps × 32
// values of the reduction; a is bfloat16 [32][lda] (zero past the live rows and the reduction), b one slice of a
// pair panel 32 columns wide.
using TileBlockKernel = void (*)(size_t rows, size_t columns, size_t steps, const uint16_t* a, size_t lda,
                                 const uint16_t* b, float* c, size_t ldc, const float* bias, bool accumulate);
// Rows of a (kc values each) rounded to bfloat16 in place, [rows rounded up to 32][ldOut], zero past kc and rows.
using TileRowPacker = void (*)(const float* a, size_t lda, size_t rows, size_t kc, size_t ldOut, uint16_t* out);

struct KernelSet {
    size_t mr, nr;
    TileKernel<float> f32;
    TileKernel<uint16_t> f16;
    TileKernel<uint16_t> bf16;
    void (*softmax)(float* x, size_t n, float scale);
    void (*gelu)(float* x, size_t n);
    // log Σ exp(x[i]) over n ≥ 1 values, -inf ones included.
    float (*logSumExp)(const float* x, size_t n);
    // out[i] = (x[i] - mean) / √(variance + eps) · weight[i] + bias[i] over one row of n.
    void (*layerNorm)(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out);
    DirectKernel f32Direct = nullptr;
    PairKernel bf16Pairs = nullptr; // present only where the CPU has bfloat16 products
    PairPacker packPairs = nullptr;
    RowPairPacker packRowPairs = nullptr;
    // Bfloat16 pair panels hold their reduction in multiples of this many values (zero past it).
    size_t pairAlign = 2;
    TileBlockKernel tileBlock = nullptr; // present only where the CPU has AMX tiles
    TileRowPacker packTileRows = nullptr;
    // softmax of x[0..n) rounded to bfloat16 into out, zero in out[n..padded); bfloat16 instruction sets only.
    void (*softmaxBf16)(float* x, size_t n, float scale, uint16_t* out, size_t padded) = nullptr;
};

const KernelSet& portableKernels();
const KernelSet& avx2Kernels();
const KernelSet& avx512Kernels();
const KernelSet& avx512Bf16Kernels();
const KernelSet& amxBf16Kernels();
// The AMX kernels' tile configuration (64 bytes, palette 1, all eight tiles 16 rows of 64 bytes), for
// amxLoadTileConfig.
const void* amxTileConfig();

} // namespace qm::gemm_detail
