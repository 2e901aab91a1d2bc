#pragma once
// Picks the next token from logits: penalties over the recent tokens, then temperature, top-k, top-p and min-p,
// then a draw (or the most likely token at temperature 0).
//
//     Sampler sampler(params);
//     int32_t next = sampler.sample(logits, historySoFar);
//
// Holds its random generator; one sampler per generation, not shared between threads.

#include "llm/GenerationParams.h"

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace qm::llm {

class Sampler {
public:
    explicit Sampler(const GenerationParams& params);

    // `logits` is modified (penalties); `history` holds the prompt and the tokens generated so far.
    int32_t sample(std::vector<float>& logits, std::span<const int32_t> history);

private:
    GenerationParams params_;
    std::mt19937_64 random_;
};

} // namespace qm::llm
