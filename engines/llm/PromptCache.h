#pragma once
// The keys and values of the last sequence a decoder ran, kept between generations: a new prompt that begins with
// the same tokens starts after them and prefills only the rest. Every formatting prompt of one profile opens with
// the same instructions, so most of the prefill is skipped.
//
//     PromptCache cache;
//     std::vector<float> logits = cache.prefill(decoder, prompt, 512);   // last prompt token's logits
//     logits = cache.append(decoder, next);                               // one decoded token
//
// The logits are exactly those of a fresh prefill: every token's products are computed alone, whatever the
// batch, and keys are only reused where the rotary embedding they were stored with is the one a fresh prefill
// would use. A cache filled by one decoder is dropped when used with another. Not shared between threads.

#include "llm/Decoder.h"
#include "llm/KvCache.h"

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace qm::llm {

class PromptCache {
public:
    // Runs `prompt` (not empty) in chunks of `step` tokens after the longest prefix it shares with the cached
    // sequence, always recomputing at least its last token. Throws what Decoder::forward throws; the cache is
    // then empty. A stop request ends it between chunks, keeping what was run; the logits are then meaningless.
    std::vector<float> prefill(const Decoder& decoder, std::span<const int32_t> prompt, size_t step,
                               std::stop_token stop = {});
    std::vector<float> append(const Decoder& decoder, int32_t token);

    // Prompt tokens the last prefill took from the cache.
    int64_t reusedTokens() const { return reused_; }
    int64_t length() const { return int64_t(tokens_.size()); }
    void clear();

private:
    std::vector<float> run(const Decoder& decoder, std::span<const int32_t> tokens);

    uint64_t decoderId_ = 0;
    KvCache cache_;
    std::vector<int32_t> tokens_; // the positions in cache_
    bool longRotation_ = false;   // some keys were stored with the long-context rotary factors
    int64_t reused_ = 0;
};

} // namespace qm::llm
