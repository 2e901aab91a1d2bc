#include "common/Kernels.h"

#include "common/Half.h"
#include "common/KernelsAvx2.h"

#include <cblas.h>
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

void setBlasThreads(int threads) {
    openblas_set_num_threads(threads);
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

void sgemmNT(size_t m, size_t n, size_t k, const float* a, const float* b, float* c, bool accumulate) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasint(m), blasint(n), blasint(k), 1.0f, a, blasint(k), b,
                blasint(k), accumulate ? 1.0f : 0.0f, c, blasint(n));
}

void sgemmNN(size_t m, size_t n, size_t k, const float* a, const float* b, float* c, bool accumulate) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasint(m), blasint(n), blasint(k), 1.0f, a, blasint(k), b,
                blasint(n), accumulate ? 1.0f : 0.0f, c, blasint(n));
}

} // namespace qm::kernels

namespace qm {

namespace {

// Below this many input rows, streaming the weights once per row beats converting them for sgemm.
constexpr size_t gemmMinRows = 8;
constexpr size_t smallProduct = size_t(1) << 18;

} // namespace

void linear(ThreadPool& pool, const float* x, size_t m, const MatrixRef& w, const float* bias, float* y) {
    const size_t n = w.rows;
    const size_t k = w.cols;
    if (m >= gemmMinRows) {
        const float* b = static_cast<const float*>(w.data);
        // Reused across calls: a fresh allocation per product costs more in page faults than the product.
        thread_local std::vector<float> converted;
        if (w.dtype == DType::F16) {
            if (converted.size() < n * k) {
                converted.resize(n * k);
            }
            const auto* src = static_cast<const uint16_t*>(w.data);
            float* dst = converted.data(); // the workers see their own thread_local, not this one
            pool.parallelFor(n, [&](size_t begin, size_t end) {
                kernels::halfToFloat(src + begin * k, dst + begin * k, (end - begin) * k);
            });
            b = converted.data();
        }
        if (bias) {
            for (size_t i = 0; i < m; ++i) {
                std::memcpy(y + i * n, bias, n * sizeof(float));
            }
        }
        kernels::sgemmNT(m, n, k, x, b, y, bias != nullptr);
        return;
    }
    const auto rows = [&](size_t begin, size_t end) {
        for (size_t i = 0; i < m; ++i) {
            // The slice of weights stays in cache across the few input rows.
            float* out = y + i * n;
            if (w.dtype == DType::F16) {
                kernels::dotRowsF16(static_cast<const uint16_t*>(w.data), k, x + i * k, begin, end, out);
            } else {
                kernels::dotRowsF32(static_cast<const float*>(w.data), k, x + i * k, begin, end, out);
            }
            if (bias) {
                for (size_t r = begin; r < end; ++r) {
                    out[r] += bias[r];
                }
            }
        }
    };
    // Waking the workers costs more than a small product takes on one core.
    if (n * k * m < smallProduct) {
        rows(0, n);
    } else {
        pool.parallelFor(n, rows);
    }
}

} // namespace qm
