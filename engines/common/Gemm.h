#pragma once

// The engines' matrix product: C[m][n] = A[m][k] · B + bias, A float32 row-major, B packed once into the
// micro-kernel's panel layout in float32, float16 or bfloat16 (converted inside the kernel, never expanded
// to a float32 copy). The instruction set (AVX-512, AVX2+FMA, portable) is chosen once at run time.
//
//   auto w = qm::PackedMatrix::fromRows(qm::DType::F16, tensor.data, out, in); // weights [out][in]
//   qm::gemm(pool, x, in, m, w, y, out, bias);                                  // y = x · wᵀ + bias
//
// Products with many rows are cut into 2-D tiles of the output handed out to the pool's threads; products
// with a few rows (token-by-token decoding) are split by output columns, so each weight is read once.

#include "common/Safetensors.h"
#include "common/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qm {

enum class GemmIsa { Portable, Avx2, Avx512 };

// The best the CPU supports; QUILLMIC_GEMM_ISA=portable|avx2|avx512 lowers it (for tests and benchmarks).
GemmIsa bestGemmIsa();
const char* gemmIsaName(GemmIsa isa);
bool gemmIsaSupported(GemmIsa isa);

// B operand of a product with k rows (the reduction) and n columns, packed in panels of a few columns.
class PackedMatrix {
public:
    PackedMatrix() = default;

    // From weights stored [n][ld] row-major (each of the n rows holds the k reduction values): B = Wᵀ.
    // dtype F32, F16 or BF16; others throw std::invalid_argument.
    static PackedMatrix fromRows(DType dtype, const void* data, size_t n, size_t k, size_t ld = 0,
                                 GemmIsa isa = bestGemmIsa());
    // From float32 values, B[kk][j] at data[kk * strideK + j * strideN], stored as `store` (F32, F16, BF16).
    static PackedMatrix fromFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN,
                                   DType store = DType::F32, GemmIsa isa = bestGemmIsa());
    // As the two above, into this matrix's storage when it is large enough (no allocation in hot loops).
    void packRows(DType dtype, const void* data, size_t n, size_t k, size_t ld, GemmIsa isa);
    void packFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN, DType store, GemmIsa isa);

    size_t rows() const { return k_; }    // k
    size_t columns() const { return n_; } // n
    DType dtype() const { return dtype_; }
    GemmIsa isa() const { return isa_; }
    size_t panelWidth() const { return nr_; }
    size_t byteSize() const { return size_t(panels()) * nr_ * k_ * dtypeSize(dtype_); }
    const void* data() const { return storage_.get(); }
    bool empty() const { return n_ == 0; }

    // B[0..k)[column] as float32 (a weight row, e.g. an embedding looked up by id).
    void column(size_t column, float* out) const;

private:
    size_t panels() const { return (n_ + nr_ - 1) / nr_; }
    void reserve(size_t bytes);

    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> storage_;
    size_t capacity_ = 0;
    size_t n_ = 0, k_ = 0, nr_ = 1;
    DType dtype_ = DType::F32;
    GemmIsa isa_ = GemmIsa::Portable;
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
// Boundary `part` of `parts` equal splits of b's columns that fall on panel edges.
size_t columnSplit(const PackedMatrix& b, size_t part, size_t parts);

namespace vec {
// x[i] = exp(x[i] * scale - max) / sum over the row, in place.
void softmax(float* x, size_t n, float scale = 1.0f);
// x[i] = x[i]·Φ(x[i]) (exact, erf-based GELU), in place.
void gelu(float* x, size_t n);
} // namespace vec

} // namespace qm
