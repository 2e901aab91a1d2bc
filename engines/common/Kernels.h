#pragma once

// Vector kernels shared by the engines: the matrix-vector products (f16 or f32 weights) for token-by-token
// decoding, dot products and the binary16 conversion. AVX2/F16C/FMA code is chosen at run time; machines without it
// run the portable versions. All functions are thread-safe.

#include "common/Safetensors.h"
#include "common/ThreadPool.h"

#include <cstddef>
#include <cstdint>

namespace qm {

namespace kernels {

bool hasAvx2();

// dst[i] = src[i] converted from binary16.
void halfToFloat(const uint16_t* src, float* dst, size_t n);

// y[r] = dot(w[r][0..k), x) for r in [rowBegin, rowEnd).
void dotRowsF16(const uint16_t* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y);
void dotRowsF32(const float* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y);

float dot(const float* a, const float* b, size_t n);
// y[i] += a * x[i]
void axpy(float a, const float* x, float* y, size_t n);

} // namespace kernels

} // namespace qm
