#include "llm/Sampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qm::llm {
namespace {

GenerationParams withSeed(GenerationParams p) {
    p.seed = 42;
    return p;
}

std::vector<int> histogram(GenerationParams params, const std::vector<float>& logits, int draws,
                           const std::vector<int32_t>& history = {}) {
    Sampler sampler(withSeed(params));
    std::vector<int> counts(logits.size());
    for (int i = 0; i < draws; ++i) {
        std::vector<float> copy = logits;
        ++counts[static_cast<size_t>(sampler.sample(copy, history))];
    }
    return counts;
}

const std::vector<float> logits = {1.0f, 3.0f, 2.0f, 0.5f, 2.9f};

TEST(Sampler, DrawsInProportionToTheTemperedSoftmax) {
    GenerationParams p;
    p.temperature = 0.7f;
    const int draws = 40000;
    const std::vector<int> counts = histogram(p, logits, draws);
    double total = 0.0;
    for (float l : logits) {
        total += std::exp(l / 0.7);
    }
    for (size_t i = 0; i < logits.size(); ++i) {
        EXPECT_NEAR(counts[i] / double(draws), std::exp(logits[i] / 0.7) / total, 0.01) << i;
    }
}

struct CutCase {
    const char* name;
    GenerationParams params;
    std::vector<int32_t> allowed;
};

class SamplerCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(SamplerCuts, OnlyAllowedTokensAreDrawn) {
    const std::vector<int> counts = histogram(GetParam().params, logits, 3000);
    for (int32_t id = 0; id < static_cast<int32_t>(logits.size()); ++id) {
        const bool allowed = std::count(GetParam().allowed.begin(), GetParam().allowed.end(), id) > 0;
        EXPECT_EQ(counts[static_cast<size_t>(id)] > 0, allowed) << "token " << id;
    }
}

GenerationParams make(float temperature, float topP, int topK, float minP) {
    GenerationParams p;
    p.temperature = temperature;
    p.topP = topP;
    p.topK = topK;
    p.minP = minP;
    return p;
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerCuts,
                         ::testing::Values(CutCase{"greedy", make(0.0f, 1.0f, 0, 0.0f), {1}},
                                           CutCase{"top_k_2", make(1.0f, 1.0f, 2, 0.0f), {1, 4}},
                                           CutCase{"top_p_keeps_the_smallest_set", make(1.0f, 0.5f, 0, 0.0f), {1, 4}},
                                           CutCase{"top_p_tiny_keeps_the_best", make(1.0f, 0.01f, 0, 0.0f), {1}},
                                           CutCase{"min_p", make(1.0f, 1.0f, 0, 0.3f), {1, 2, 4}},
                                           CutCase{"no_cut", make(1.0f, 1.0f, 0, 0.0f), {0, 1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sampler, PenaltiesLookOnlyAtTheirContextWindow) {
    GenerationParams p;
    p.temperature = 0.0f;
    p.repetitionPenalty = 2.0f;
    p.repetitionContextSize = 2;
    Sampler repetition(p);
    std::vector<float> l = logits;
    // Token 1 (3.0) was used recently: 3.0 / 2 falls below token 4 (2.9).
    EXPECT_EQ(repetition.sample(l, std::vector<int32_t>{0, 1}), 4);
    l = logits;
    EXPECT_EQ(repetition.sample(l, std::vector<int32_t>{1, 0, 3}), 1); // outside the window of 2

    GenerationParams f;
    f.temperature = 0.0f;
    f.frequencyPenalty = 0.05f;
    Sampler frequency(f);
    l = logits;
    EXPECT_EQ(frequency.sample(l, std::vector<int32_t>{1}), 1); // 3.0 - 0.05 still beats 2.9
    l = logits;
    EXPECT_EQ(frequency.sample(l, std::vector<int32_t>{1, 1, 1}), 4); // 3.0 - 0.15 does not

    GenerationParams pr;
    pr.temperature = 0.0f;
    pr.presencePenalty = 0.5f;
    Sampler presence(pr);
    l = logits;
    EXPECT_EQ(presence.sample(l, std::vector<int32_t>{1, 1, 1}), 4); // one subtraction however often it appeared
    EXPECT_FLOAT_EQ(l[1], 2.5f);
}

} // namespace
} // namespace qm::llm
