#pragma once

// The engines' matrix product: C[m][n] = A[m][k] · B + bias, A float32 row-major, B packed once into the
// micro-kernel's panel layout in float32, float16 or bfloat16 (converted inside the kernel, never expanded
// to a float32 copy). The instruction set (AVX-512 with or without its bfloat16 dot products, AVX2+FMA,
// portable) is chosen once at run time.
//
//   auto w = qm::PackedMatrix::fromRows(qm::DType::F16, tensor.data, out, in); // weights [out][in]
//   qm::gemm(pool, x, in, m, w, y, out, bias);                                  // y = x · wᵀ + bias
//
// Products with many rows are cut into 2-D tiles of the output handed out to the pool's threads; products
// with a few rows (token-by-token decoding) are split by output columns, so each weight is read once.
//
// A matrix packed for bfloat16 products (where the CPU has vdpbf16ps) holds its values rounded to bfloat16 in
// pairs along the reduction; each block of A is rounded to bfloat16 as it is packed, and the products add up
// in float32. Twice the multiply-adds per instruction, at bfloat16's 8-bit significand on both operands.

#include "common/KernelChoice.h"
#include "common/Safetensors.h"
#include "common/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm {

// Avx512Bf16: AVX-512 with AVX512_BF16's dot products; it runs every float32 product as Avx512 does. AmxBf16: its
// bfloat16 products on AMX tiles (where the kernel grants them), the rest as Avx512Bf16.
enum class GemmIsa { Portable, Avx2, Avx512, Avx512Bf16, AmxBf16 };

// The widest the CPU supports; QUILLMIC_GEMM_ISA=portable|avx2|avx512|avx512-bf16|amx-bf16 lowers it (for tests and
// benchmarks: avx512 on a CPU with bfloat16 products turns them off).
GemmIsa bestGemmIsa();
const char* gemmIsaName(GemmIsa isa);
bool gemmIsaSupported(GemmIsa isa);

// What a packed matrix's products are computed in: float32 (B converted inside the kernel), or bfloat16
// operands with float32 sums (instruction sets with bfloat16 products only).
enum class GemmPrecision { F32, Bf16 };
const char* gemmPrecisionName(GemmPrecision precision);
bool gemmPrecisionSupported(GemmPrecision precision, GemmIsa isa = bestGemmIsa());
// The instruction set and precision of a product.
struct GemmPath {
    GemmIsa isa = GemmIsa::Portable;
    GemmPrecision precision = GemmPrecision::F32;
};
const char* gemmPathName(GemmPath path); // "avx512" for float32, "avx512-bf16", "amx-bf16"

// The fastest path for products over many rows (a window's), measured on this CPU once and remembered
// (KernelChoice, family "gemm.window"): each instruction set up to bestGemmIsa() in its own precision, float32 ones
// first so that a tie keeps the exact one. With QUILLMIC_GEMM_ISA set, bestGemmIsa() in its widest precision,
// unmeasured.
GemmPath windowGemmPath();
// The fastest measured path of that precision (the widest instruction set with it when forced).
GemmPath windowGemmPath(GemmPrecision precision);
// What windowGemmPath() measured (rates in GFLOP/s a core), for the benches; empty when forced.
KernelChoiceResult windowGemmChoice();
// windowGemmPath()'s precision.
GemmPrecision fastestGemmPrecision();

// B operand of a product with k rows (the reduction) and n columns, packed in panels of a few columns.
class PackedMatrix {
public:
    PackedMatrix() = default;

    // From weights stored [n][ld] row-major (each of the n rows holds the k reduction values): B = Wᵀ.
    // dtype F32, F16 or BF16; others throw std::invalid_argument. With GemmPrecision::Bf16 the values are
    // rounded to bfloat16 whatever their type (std::invalid_argument where isa lacks bfloat16 products).
    static PackedMatrix fromRows(DType dtype, const void* data, size_t n, size_t k, size_t ld = 0,
                                 GemmIsa isa = bestGemmIsa(), GemmPrecision precision = GemmPrecision::F32);
    // As fromRows, from blocks of rowsPerBlock rows each (k values a row) that lie apart in memory: projections
    // packed side by side without first being copied together.
    static PackedMatrix fromRowBlocks(DType dtype, const std::vector<const void*>& blocks, size_t rowsPerBlock,
                                      size_t k, GemmIsa isa = bestGemmIsa(),
                                      GemmPrecision precision = GemmPrecision::F32);
    // From float32 values, B[kk][j] at data[kk * strideK + j * strideN], stored as `store` (F32, F16, BF16;
    // ignored for bfloat16 products, which store BF16).
    static PackedMatrix fromFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN,
                                   DType store = DType::F32, GemmIsa isa = bestGemmIsa(),
                                   GemmPrecision precision = GemmPrecision::F32);
    // As the two above, into this matrix's storage when it is large enough (no allocation in hot loops).
    void packRows(DType dtype, const void* data, size_t n, size_t k, size_t ld, GemmIsa isa,
                  GemmPrecision precision = GemmPrecision::F32);
    void packFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN, DType store, GemmIsa isa,
                    GemmPrecision precision = GemmPrecision::F32);

    size_t rows() const { return k_; }    // k
    size_t columns() const { return n_; } // n
    DType dtype() const { return dtype_; }
    GemmIsa isa() const { return isa_; }
    GemmPrecision precision() const { return precision_; }
    size_t panelWidth() const { return nr_; }
    // Reduction length as stored: bfloat16 products keep whole pairs (AMX whole tiles of 32), padded with zeros.
    size_t storedRows() const { return (k_ + rowAlign_ - 1) / rowAlign_ * rowAlign_; }
    size_t byteSize() const { return size_t(panels()) * nr_ * storedRows() * dtypeSize(dtype_); }
    const void* data() const { return storage_.get(); }
    bool empty() const { return n_ == 0; }

    // B[0..k)[column] as float32 (a weight row, e.g. an embedding looked up by id).
    void column(size_t column, float* out) const;

private:
    size_t panels() const { return (n_ + nr_ - 1) / nr_; }
    void reserve(size_t bytes);
    void setShape(DType dtype, size_t n, size_t k, GemmIsa isa, GemmPrecision precision);
    // Bfloat16 pairs from value(kk, j) of column j, row kk.
    template <typename Value> void packPairs(const Value& value);
    // Row j of the weights (k values of the stored type) at rowAt(j).
    template <typename RowAt>
    void packRowsAt(DType dtype, const RowAt& rowAt, size_t n, size_t k, GemmIsa isa, GemmPrecision precision);
    template <typename T, typename RowAt, typename Convert>
    void pairsFromRows(const RowAt& rowAt, const Convert& convert);
    template <typename RowAt, typename T> void transposeIntoPanels(const RowAt& rowAt, T* out);

    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> storage_;
    size_t capacity_ = 0;
    size_t n_ = 0, k_ = 0, nr_ = 1, rowAlign_ = 1;
    DType dtype_ = DType::F32;
    GemmIsa isa_ = GemmIsa::Portable;
    GemmPrecision precision_ = GemmPrecision::F32;
};

// Applied to each finished tile while it is still in cache.
enum class Epilogue { None, Gelu };

// c[m][0..n) = a[m][0..k) · b (+ bias[n]) (+ c when accumulate), then the epilogue; n = b.columns(),
// k = b.rows(). Rows of a are lda apart, rows of c ldc apart. Runs on the pool when the product is large
// enough to pay for it.
void gemm(ThreadPool& pool, const float* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc,
          const float* bias = nullptr, bool accumulate = false, Epilogue epilogue = Epilogue::None);
// The same on the calling thread only (for work already split across the pool).
void gemmSerial(const float* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc,
                const float* bias = nullptr, bool accumulate = false, Epilogue epilogue = Epilogue::None);
// Columns [columnBegin, columnEnd) of the product only, on the calling thread; the bounds are rounded to
// whole panels by the caller's split (see columnSplit).
void gemmColumns(const float* a, size_t lda, size_t m, const PackedMatrix& b, size_t columnBegin, size_t columnEnd,
                 float* c, size_t ldc, const float* bias = nullptr, bool accumulate = false,
                 Epilogue epilogue = Epilogue::None);
// Whether b's products run on AMX tiles, whose A operand gemmRoundedSerial takes already rounded.
bool gemmOnTiles(const PackedMatrix& b);
// c[m][0..n) = a · b for a rounded to bfloat16 rows as the tiles read them: m rows (zero rows after them up to a
// multiple of 32) of lda values (a multiple of 32, ≥ b.storedRows(), zero past b.rows()). On the calling thread;
// std::invalid_argument unless gemmOnTiles(b).
void gemmRoundedSerial(const uint16_t* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc);
// Boundary `part` of `parts` equal splits of b's columns that fall on panel edges.
size_t columnSplit(const PackedMatrix& b, size_t part, size_t parts);

namespace vec {
// x[i] = exp(x[i] * scale - max) / sum over the row, in place.
void softmax(float* x, size_t n, float scale = 1.0f);
// As softmax, the results rounded to bfloat16 into out[0..n), zeros in out[n..padded) (x is left scratch).
// std::invalid_argument where bestGemmIsa() has no bfloat16 products.
void softmaxRounded(float* x, size_t n, float scale, uint16_t* out, size_t padded);
// x[i] = x[i]·Φ(x[i]) (exact, erf-based GELU), in place.
void gelu(float* x, size_t n);
// log Σ exp(x[i]), taken about the largest x so that nothing overflows (-inf when n is 0 or every x is).
float logSumExp(const float* x, size_t n);
// out[i] = (x[i] - mean) / √(variance + eps) · weight[i] + bias[i], mean and variance over the n of x.
void layerNorm(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out);
} // namespace vec

} // namespace qm
