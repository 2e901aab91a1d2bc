#pragma once
// Activations for the integer kernels: each block of `groupSize` inputs of a token is scaled so that its largest
// magnitude maps to 127 · (65536 + 256 + 1) and written as three signed bytes, x ≈ scale · (65536 h + 256 m + l).
// One byte alone (scale = max / 127) loses about half a percent per product, two about 2·10⁻⁵, and either drifts
// the decoder's logits past what matches a float reference over a few layers; three stay near float precision.
// Decoding is bound by memory, so the extra multiplies cost it nothing. Each block's sum of quantised values goes
// alongside for the groups' biases, so that the whole product is that of the quantised inputs: the sum of the raw
// inputs would make the bias term exact but not the code term, and a bias near minus half the code range times
// the scale would amplify the rounding that is left.
//
//     QuantizedActivations a;
//     a.quantize(x, tokens, cols, 64, pool);   // reuses its buffers between calls
//
// Not shared between threads.

#include "common/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace qm::llm {

struct QuantizedActivations {
    int64_t tokens = 0;
    int64_t cols = 0;
    int groupSize = 0;
    static constexpr int levels = 3;
    std::vector<int8_t> bytes[levels]; // [tokens][cols] each, most significant first
    std::vector<float> scales;         // [tokens][cols / groupSize]
    std::vector<float> sums;           // [tokens][cols / groupSize]

    int64_t groups() const { return cols / groupSize; }

    // x: [tokens][cols]; cols must be a multiple of groupSize.
    void quantize(const float* x, int64_t tokens, int64_t cols, int groupSize, ThreadPool& pool);
};

} // namespace qm::llm
