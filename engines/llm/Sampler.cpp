#include "llm/Sampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace qm::llm {

namespace {

std::vector<int32_t> distinctRecent(std::span<const int32_t> history, int size) {
    const size_t n = std::min(history.size(), static_cast<size_t>(std::max(size, 0)));
    std::vector<int32_t> ids(history.end() - static_cast<ptrdiff_t>(n), history.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

Sampler::Sampler(const GenerationParams& params)
    : params_(params), random_(params.seed ? *params.seed : std::random_device{}()) {}

int32_t Sampler::sample(std::vector<float>& logits, std::span<const int32_t> history) {
    const auto vocab = static_cast<int32_t>(logits.size());
    const auto valid = [&](int32_t id) { return id >= 0 && id < vocab; };
    if (params_.repetitionPenalty && *params_.repetitionPenalty != 1.0f) {
        const float penalty = *params_.repetitionPenalty;
        for (int32_t id : distinctRecent(history, params_.repetitionContextSize)) {
            if (valid(id)) {
                logits[id] = logits[id] > 0 ? logits[id] / penalty : logits[id] * penalty;
            }
        }
    }
    if (params_.presencePenalty && *params_.presencePenalty != 0.0f) {
        for (int32_t id : distinctRecent(history, params_.presenceContextSize)) {
            if (valid(id)) {
                logits[id] -= *params_.presencePenalty;
            }
        }
    }
    if (params_.frequencyPenalty && *params_.frequencyPenalty != 0.0f) {
        const size_t n = std::min(history.size(), static_cast<size_t>(std::max(params_.frequencyContextSize, 0)));
        std::map<int32_t, int> counts;
        for (int32_t id : history.subspan(history.size() - n)) {
            ++counts[id];
        }
        for (const auto& [id, count] : counts) {
            if (valid(id)) {
                logits[id] -= *params_.frequencyPenalty * static_cast<float>(count);
            }
        }
    }

    if (params_.temperature <= 0.0f) {
        return static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }

    const float best = *std::max_element(logits.begin(), logits.end());
    std::vector<float> probs(logits.size());
    double total = 0.0;
    for (size_t i = 0; i < logits.size(); ++i) {
        probs[i] = std::exp((logits[i] - best) / params_.temperature);
        total += probs[i];
    }
    for (float& p : probs) {
        p = static_cast<float>(p / total);
    }

    // Candidates by falling probability; every cut keeps at least the most likely token.
    std::vector<int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const auto byProbability = [&](int32_t a, int32_t b) { return probs[a] > probs[b]; };
    size_t kept = order.size();
    if (params_.topK > 0 && static_cast<size_t>(params_.topK) < kept) {
        kept = static_cast<size_t>(params_.topK);
        std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(), byProbability);
    } else if (params_.topP < 1.0f || params_.minP > 0.0f) {
        std::sort(order.begin(), order.end(), byProbability);
    }
    if (params_.topP < 1.0f) {
        double cumulative = 0.0;
        size_t i = 0;
        while (i < kept) {
            cumulative += probs[order[i]];
            ++i;
            if (cumulative >= params_.topP) {
                break;
            }
        }
        kept = std::max<size_t>(i, 1);
    }
    if (params_.minP > 0.0f) {
        const float floor = params_.minP * probs[order[0]];
        size_t i = 1;
        while (i < kept && probs[order[i]] >= floor) {
            ++i;
        }
        kept = i;
    }
    double mass = 0.0;
    for (size_t i = 0; i < kept; ++i) {
        mass += probs[order[i]];
    }
    double draw = std::uniform_real_distribution<double>(0.0, mass)(random_);
    for (size_t i = 0; i < kept; ++i) {
        draw -= probs[order[i]];
        if (draw <= 0.0) {
            return order[i];
        }
    }
    return order[kept - 1];
}

} // namespace qm::llm
