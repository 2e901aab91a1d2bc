#pragma once

// Matrix kernels shared by the engines: OpenBLAS sgemm for products with many rows, our own vectorised
// matrix-vector products (f16 or f32 weights) for token-by-token decoding. AVX2/F16C/FMA code is chosen at
// run time; machines without it run the portable versions.
//
//   qm::MatrixRef w{qm::DType::F16, tensor.data, rows, cols};   // [rows][cols], row-major
//   qm::linear(pool, x, m, w, bias, y);                          // y[m][rows] = x[m][cols] · wᵀ + bias
//
// All functions are thread-safe; linear() uses the given pool, and OpenBLAS its own threads (setBlasThreads).

#include "common/Safetensors.h"
#include "common/ThreadPool.h"

#include <cstddef>
#include <cstdint>

namespace qm {

// A weight matrix [rows][cols] row-major in F32 or F16, not owned.
struct MatrixRef {
    DType dtype = DType::F32;
    const void* data = nullptr;
    size_t rows = 0;
    size_t cols = 0;
};

namespace kernels {

bool hasAvx2();
void setBlasThreads(int threads);

// dst[i] = src[i] converted from binary16.
void halfToFloat(const uint16_t* src, float* dst, size_t n);

// y[r] = dot(w[r][0..k), x) for r in [rowBegin, rowEnd).
void dotRowsF16(const uint16_t* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y);
void dotRowsF32(const float* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y);

float dot(const float* a, const float* b, size_t n);
// y[i] += a * x[i]
void axpy(float a, const float* x, float* y, size_t n);

// c[m][n] = a[m][k] · b[n][k]ᵀ (+ c when accumulate).
void sgemmNT(size_t m, size_t n, size_t k, const float* a, const float* b, float* c, bool accumulate = false);
// c[m][n] = a[m][k] · b[k][n] (+ c when accumulate).
void sgemmNN(size_t m, size_t n, size_t k, const float* a, const float* b, float* c, bool accumulate = false);

} // namespace kernels

// y[m][w.rows] = x[m][w.cols] · wᵀ + bias (bias may be null). Few rows run the matrix-vector kernels on the
// pool; many rows convert the weights to f32 (when f16) and call sgemm.
void linear(ThreadPool& pool, const float* x, size_t m, const MatrixRef& w, const float* bias, float* y);

} // namespace qm
