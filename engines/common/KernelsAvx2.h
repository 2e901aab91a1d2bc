#pragma once

// AVX2 + FMA + F16C versions of the kernels; call only when kernels::hasAvx2() is true.

#include <cstddef>
#include <cstdint>

namespace qm::kernels::avx2 {

void halfToFloat(const uint16_t* src, float* dst, size_t n);
void dotRowsF16(const uint16_t* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y);
float dot(const float* a, const float* b, size_t n);
void axpy(float a, const float* x, float* y, size_t n);

} // namespace qm::kernels::avx2
