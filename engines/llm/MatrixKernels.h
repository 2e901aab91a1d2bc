#pragma once
// Matrix-vector products for decoding and matrix products for prefill, over 4-bit (and 2/8-bit) group-quantised or
// plain f32 weights. The AVX2 paths are compiled with target attributes and chosen at run time, so the library runs
// on any x86-64 and takes the fast path where the processor has AVX2 and FMA.
//
//     kernels::matVec(weights, x, y, pool);            // y[rows] = W · x
//     kernels::matMul(weights, X, tokens, Y, pool);    // Y[tokens][rows] = X[tokens][cols] · Wᵀ
//
// The functions keep no state between calls; scratch space is per thread.

#include "common/ThreadPool.h"
#include "llm/QuantizedMatrix.h"

#include <cstdint>

namespace qm::llm::kernels {

enum class Isa { Scalar, Avx2 };

// The best instruction set this processor runs (AVX2 needs FMA as well).
Isa bestIsa();

void matVec(const QuantizedMatrix& w, const float* x, float* y, ThreadPool& pool, Isa isa = bestIsa());
// w: [rows][cols] f32
void matVec(const float* w, int64_t rows, int64_t cols, const float* x, float* y, ThreadPool& pool,
            Isa isa = bestIsa());

void matMul(const QuantizedMatrix& w, const float* x, int64_t tokens, float* y, ThreadPool& pool, Isa isa = bestIsa());
void matMul(const float* w, int64_t rows, int64_t cols, const float* x, int64_t tokens, float* y, ThreadPool& pool,
            Isa isa = bestIsa());

float dot(const float* a, const float* b, int64_t n, Isa isa = bestIsa());

} // namespace qm::llm::kernels
