#pragma once

// Small row-wise operations shared by the encoder and the decoder. Rows are [n][width], row-major.

#include "common/Kernels.h"
#include "whisper/WhisperModel.h"

#include <cmath>

namespace qm::whisper::ops {

inline void layerNorm(const float* x, size_t n, size_t width, const LayerNorm& ln, float* out) {
    for (size_t r = 0; r < n; ++r) {
        const float* row = x + r * width;
        double mean = 0, variance = 0;
        for (size_t i = 0; i < width; ++i) {
            mean += row[i];
        }
        mean /= double(width);
        for (size_t i = 0; i < width; ++i) {
            variance += (row[i] - mean) * (row[i] - mean);
        }
        variance /= double(width);
        const float inv = float(1.0 / std::sqrt(variance + 1e-5));
        float* o = out + r * width;
        for (size_t i = 0; i < width; ++i) {
            o[i] = (row[i] - float(mean)) * inv * ln.weight[i] + ln.bias[i];
        }
    }
}

inline void gelu(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    }
}

inline void softmax(float* x, size_t n) {
    float peak = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, x[i]);
    }
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - peak);
        sum += x[i];
    }
    const float inv = 1.0f / sum;
    for (size_t i = 0; i < n; ++i) {
        x[i] *= inv;
    }
}

inline void apply(ThreadPool& pool, const float* x, size_t n, const Linear& layer, float* y) {
    linear(pool, x, n, layer.weight, layer.bias.empty() ? nullptr : layer.bias.data(), y);
}

} // namespace qm::whisper::ops
