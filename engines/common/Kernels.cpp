#include "common/Kernels.h"

#include "common/Half.h"
#include "common/KernelsAvx2.h"

#include <cpuid.h>

#include <cstring>
#include <vector>

// F16C is read from CPUID itself: not every compiler's __builtin_cpu_supports knows it.
static bool cpuHasF16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

namespace qm::kernels {

bool hasAvx2() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c();
    }();
    return supported;
}

void halfToFloat(const uint16_t* src, float* dst, size_t n) {
    if (hasAvx2()) {
        avx2::halfToFloat(src, dst, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        dst[i] = qm::halfToFloat(src[i]);
    }
}

void dotRowsF16(const uint16_t* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y) {
    if (hasAvx2()) {
        avx2::dotRowsF16(w, k, x, rowBegin, rowEnd, y);
        return;
    }
    for (size_t r = rowBegin; r < rowEnd; ++r) {
        const uint16_t* row = w + r * k;
        float sum = 0;
        for (size_t i = 0; i < k; ++i) {
            sum += qm::halfToFloat(row[i]) * x[i];
        }
        y[r] = sum;
    }
}

void dotRowsF32(const float* w, size_t k, const float* x, size_t rowBegin, size_t rowEnd, float* y) {
    for (size_t r = rowBegin; r < rowEnd; ++r) {
        y[r] = dot(w + r * k, x, k);
    }
}

float dot(const float* a, const float* b, size_t n) {
    if (hasAvx2()) {
        return avx2::dot(a, b, n);
    }
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

void axpy(float a, const float* x, float* y, size_t n) {
    if (hasAvx2()) {
        avx2::axpy(a, x, y, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        y[i] += a * x[i];
    }
}

} // namespace qm::kernels
