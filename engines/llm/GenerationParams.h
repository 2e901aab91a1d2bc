#pragma once
// What the caller sets for one generation. Every field is used as given; the defaults are a formatter's choice
// (temperature 0.6, no top-p/top-k/min-p cut, no penalties, prefill in steps of 512).

#include <cstdint>
#include <optional>

namespace qm::llm {

struct GenerationParams {
    int maxTokens = 256;
    float temperature = 0.6f; // 0 picks the most likely token
    float topP = 1.0f;        // 1 keeps every token
    int topK = 0;             // 0 is off
    float minP = 0.0f;        // 0 is off
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    std::optional<float> presencePenalty;
    int presenceContextSize = 20;
    std::optional<float> frequencyPenalty;
    int frequencyContextSize = 20;
    int prefillStepSize = 512;
    std::optional<uint64_t> seed; // random when absent
};

} // namespace qm::llm
