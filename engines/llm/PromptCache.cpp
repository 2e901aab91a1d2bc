#include "llm/PromptCache.h"

#include <algorithm>
#include <stdexcept>

namespace qm::llm {

void PromptCache::clear() {
    cache_ = KvCache();
    tokens_.clear();
    decoderId_ = 0;
    longRotation_ = false;
    reused_ = 0;
}

std::vector<float> PromptCache::run(const Decoder& decoder, std::span<const int32_t> tokens) {
    const ModelConfig& c = decoder.config();
    std::vector<float> logits;
    try {
        logits = decoder.forward(tokens, cache_);
    } catch (...) {
        clear();
        throw;
    }
    tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
    if (!c.ropeShortFactor.empty() && cache_.length > c.originalMaxPositions) {
        longRotation_ = true;
    }
    return logits;
}

std::vector<float> PromptCache::prefill(const Decoder& decoder, std::span<const int32_t> prompt, size_t step,
                                        std::stop_token stop) {
    if (prompt.empty()) {
        throw std::invalid_argument("prefill without tokens");
    }
    step = std::max<size_t>(step, 1);
    if (decoderId_ != decoder.id()) {
        clear();
        decoderId_ = decoder.id();
        cache_ = decoder.newCache();
    }
    const auto [ours, theirs] = std::mismatch(tokens_.begin(), tokens_.end(), prompt.begin(), prompt.end());
    size_t shared = std::min(size_t(ours - tokens_.begin()), prompt.size() - 1);
    // Keys depend on the rotary factors in force when they were computed: past the trained length Phi-3 switches
    // factors by sequence length, so only a sequence that never got there can be reused.
    const ModelConfig& c = decoder.config();
    if (!c.ropeShortFactor.empty() && (longRotation_ || static_cast<int64_t>(prompt.size()) > c.originalMaxPositions)) {
        shared = 0;
    }
    cache_.truncate(int64_t(shared));
    tokens_.resize(shared);
    if (shared == 0) {
        longRotation_ = false;
    }
    reused_ = int64_t(shared);

    std::vector<float> logits;
    for (size_t offset = shared; offset < prompt.size() && !stop.stop_requested(); offset += step) {
        logits = run(decoder, prompt.subspan(offset, std::min(step, prompt.size() - offset)));
    }
    return logits;
}

std::vector<float> PromptCache::append(const Decoder& decoder, int32_t token) {
    if (decoderId_ != decoder.id()) {
        throw std::logic_error("append to a prompt cache of another decoder");
    }
    const int32_t one[] = {token};
    return run(decoder, one);
}

} // namespace qm::llm
