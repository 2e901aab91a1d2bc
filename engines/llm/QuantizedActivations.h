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
// The bytes are laid out for the kernels' passes over a few tokens at a time: tokens in packs of four, and within a
// pack, for every four inputs, each token's three levels of four bytes side by side, so that one pass over a pack
// reads a single stream:
//     codes[pack][cols / 4][slot][level][4]      (slots = min(tokens, 4); a short last pack leaves its last slots
//     unused)
// The tile kernels (AMX) take each token's three levels as three rows of inputs, token after token, so that sixteen
// rows from a multiple of three on are five tokens' levels (and the next token's top one, which they ignore), the
// tile a product takes at once; tokens are padded with zeros to whole tiles:
//     codes[paddedTokens][level][rowStride]       (Layout::Rows; rowStride: cols up to whole cache lines; scales and
//                                                  sums padded with zeros alike)
//
//     QuantizedActivations a;
//     a.quantize(x, tokens, cols, 64, pool);   // reuses its buffers between calls
//     a.quantize(x, tokens, cols, 64, pool, QuantizedActivations::Layout::Rows);
//
// Not shared between threads.

#include "common/ThreadPool.h"
#include "llm/CacheLineAllocator.h"

#include <cstdint>
#include <vector>

namespace qm::llm {

struct QuantizedActivations {
    enum class Layout { Packs, Rows };
    static constexpr int tileTokens = 5; // Layout::Rows: tokens of one tile of sixteen level rows

    Layout layout = Layout::Packs;
    int64_t tokens = 0;
    int64_t cols = 0;
    int groupSize = 0;
    static constexpr int levels = 3;
    static constexpr int packTokens = 4;
    static constexpr int quadBytes = 4 * levels;           // one token's levels for four inputs
    int64_t slots = 0;                                     // tokens per pack: min(tokens, packTokens)
    std::vector<int8_t, CacheLineAllocator<int8_t>> codes; // see above, most significant level first; may be longer
    std::vector<float> scales;                             // [tokens (paddedTokens in rows)][cols / groupSize]
    std::vector<float> sums;                               // [tokens (paddedTokens in rows)][cols / groupSize]
    int64_t paddedTokens = 0; // rows: tokens up to whole tiles, and the last tile's 16th row
    int64_t rowStride = 0;    // rows: bytes from one level's row to the next

    int64_t groups() const { return cols / groupSize; }
    // Bytes from one four inputs of a pack to the next.
    int64_t quadStride() const { return slots * quadBytes; }
    // The levels of inputs k..k+3 of a token (k a multiple of four); the other tokens of its pack follow.
    const int8_t* quad(int64_t token, int64_t k) const { return codes.data() + quadOffset(token, k); }
    int64_t quadOffset(int64_t token, int64_t k) const {
        return (token / packTokens) * cols * slots * levels + k / 4 * quadStride() + token % packTokens * quadBytes;
    }
    // Rows: the level's bytes of a token, cols of them; the next level's follow.
    const int8_t* row(int level, int64_t token) const { return codes.data() + (token * levels + level) * rowStride; }
    int8_t code(int64_t token, int64_t k, int level) const {
        return layout == Layout::Rows ? row(level, token)[k] : quad(token, k & ~int64_t{3})[level * 4 + k % 4];
    }

    // x: [tokens][cols]; cols must be a multiple of groupSize, and groupSize of four.
    void quantize(const float* x, int64_t tokens, int64_t cols, int groupSize, ThreadPool& pool,
                  Layout layout = Layout::Packs);
};

} // namespace qm::llm
