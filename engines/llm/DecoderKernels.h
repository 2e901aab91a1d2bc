#pragma once
// The decoder's steps between its weight products, vectorised: RMSNorm (alone or after a residual add), the
// rotary embedding, bias adds, SiLU(gate)·up and the attention of a group of query heads over the KV cache.
//
//     const DecoderKernels& k = DecoderKernels::best();
//     k.addRmsNorm(x, projected, weight, hidden, eps, h);      // x += projected; h = RMSNorm(x) · weight
//
// One table per instruction set (AVX-512, AVX2 + FMA, portable), chosen at run time. Every function works on one
// row, or one attention task, and computes each row the same way whatever else is in the batch, so a token's
// result does not depend on how its prompt was split.

#include <cstdint>
#include <vector>

namespace qm::llm {

// The attention of a run of tokens over the cache: queries, the blocked keys and the values of one layer.
struct AttentionBatch {
    const float* q = nullptr; // head h of token t at q + t * qStride + h * headDim
    int64_t qStride = 0;
    const float* keys = nullptr;   // KvCache's blocked layout
    const float* values = nullptr; // [position][kvHeads * headDim]
    float* out = nullptr;          // head h of token t at out + t * outStride + h * headDim
    int64_t outStride = 0;
    int64_t start = 0; // position of token 0; token t sees positions [0, start + t]
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    float scale = 1.0f;
};

struct DecoderKernels {
    const char* name;
    // out = x / rms(x) · weight
    void (*rmsNorm)(const float* x, const float* weight, int64_t n, float eps, float* out);
    // x += add, then out = RMSNorm(x) · weight
    void (*addRmsNorm)(float* x, const float* add, const float* weight, int64_t n, float eps, float* out);
    // y += x
    void (*add)(float* y, const float* x, int64_t n);
    // Rotate-half layout: dimension i pairs with i + half.
    void (*rope)(float* head, const float* cosines, const float* sines, int half);
    // out = SiLU(gate) · up
    void (*siluMul)(const float* gate, const float* up, int64_t n, float* out);
    // Query heads [headBegin, headEnd) of the group that reads kvHead (numbered within the group), for tokens
    // [tokenBegin, tokenEnd) of the batch.
    void (*attend)(const AttentionBatch& batch, int kvHead, int headBegin, int headEnd, int64_t tokenBegin,
                   int64_t tokenEnd);
    // The same for one token in two steps that threads can share, with the same floats however they are split:
    // the scaled scores of the heads against key blocks [blockBegin, blockEnd) (row h - headBegin at
    // scores + (h - headBegin) · scoreStride, position j at column j), and once every block is scored, piece
    // `piece` of `pieces` of the heads' outputs from those scores (which it leaves as they are).
    void (*attendScores)(const AttentionBatch& batch, int kvHead, int headBegin, int headEnd, int64_t token,
                         int64_t blockBegin, int64_t blockEnd, float* scores, int64_t scoreStride);
    void (*attendValues)(const AttentionBatch& batch, int kvHead, int headBegin, int headEnd, int64_t token,
                         const float* scores, int64_t scoreStride, int piece, int pieces);
    // How many pieces a head's output has: splitting it into more leaves some empty.
    int (*valuePieces)(int headDim);

    // The fastest table this processor runs.
    static const DecoderKernels& best();
    // Every table this processor runs, the portable one first.
    static std::vector<const DecoderKernels*> available();
};

} // namespace qm::llm
