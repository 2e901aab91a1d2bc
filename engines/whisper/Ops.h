#pragma once

// Small row-wise operations shared by the encoder and the decoder. Rows are [n][width], row-major.

#include "common/Gemm.h"
#include "whisper/WhisperModel.h"

#include <cmath>

namespace qm::whisper::ops {

inline void layerNorm(const float* x, size_t n, size_t width, const LayerNorm& ln, float* out) {
    for (size_t r = 0; r < n; ++r) {
        vec::layerNorm(x + r * width, width, ln.weight.data(), ln.bias.data(), 1e-5f, out + r * width);
    }
}

// The same over many rows, split across the pool.
inline void layerNorm(ThreadPool& pool, const float* x, size_t n, size_t width, const LayerNorm& ln, float* out) {
    if (n < 16) {
        layerNorm(x, n, width, ln, out);
        return;
    }
    pool.parallelFor(n, [&](size_t begin, size_t end) {
        layerNorm(x + begin * width, end - begin, width, ln, out + begin * width);
    });
}

// y[n][out] = x[n][in] · W + bias (+ y when accumulate: the residual add rides along with the product).
inline void apply(ThreadPool& pool, const float* x, size_t n, const Linear& layer, float* y, bool accumulate = false,
                  Epilogue epilogue = Epilogue::None) {
    gemm(pool, x, layer.weight.rows(), n, layer.weight, y, layer.weight.columns(), layer.biasData(), accumulate,
         epilogue);
}

} // namespace qm::whisper::ops
