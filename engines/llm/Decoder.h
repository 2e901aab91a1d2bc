#pragma once
// The forward pass of a Qwen2 or Phi-3 decoder: RMSNorm, grouped-query attention with the rotary embedding,
// SwiGLU feed-forward, a KV cache.
//
//     Decoder decoder(config, DecoderWeights::load(checkpoint, config), pool);
//     KvCache cache = decoder.newCache();
//     std::vector<float> logits = decoder.forward(promptChunk, cache); // [vocab] for the chunk's last token
//
// The decoder itself is immutable, but its products run on the one pool it was given, whose parallelFor serialises
// callers: run one forward pass at a time. A cache belongs to one caller.

#include "common/ThreadPool.h"
#include "llm/DecoderWeights.h"
#include "llm/KvCache.h"
#include "llm/ModelConfig.h"

#include <span>
#include <vector>

namespace qm::llm {

class Decoder {
public:
    Decoder(ModelConfig config, DecoderWeights weights, ThreadPool& pool);

    const ModelConfig& config() const { return config_; }
    // Distinct for every decoder made in this process, so a cache can tell whose keys it holds.
    uint64_t id() const { return id_; }
    const DecoderWeights& weights() const { return weights_; }
    KvCache newCache() const { return KvCache(config_.layerCount, int64_t{config_.kvHeadCount} * config_.headDim); }

    // Runs the tokens at the positions after those in the cache, appends their keys and values, and returns the
    // logits of the last one. Throws std::out_of_range for a token id outside the vocabulary.
    std::vector<float> forward(std::span<const int32_t> tokens, KvCache& cache) const;

private:
    void attention(const float* q, int64_t qStride, const KvCache::Layer& layer, int64_t start, int64_t tokens,
                   float* out) const;

    ModelConfig config_;
    DecoderWeights weights_;
    uint64_t id_;
    ThreadPool& pool_;
};

} // namespace qm::llm
