#include "whisper/WindowDecoder.h"

#include "whisper/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qm::whisper {

bool needsFallback(const Attempt& a, const DecodingOptions& o) {
    bool fallback = false;
    if (o.compressionRatioThreshold && a.compressionRatio > *o.compressionRatioThreshold) {
        fallback = true;
    }
    if (o.logProbThreshold && a.avgLogProb < *o.logProbThreshold) {
        fallback = true;
    }
    if (o.firstTokenLogProbThreshold && a.firstTokenLogProb < *o.firstTokenLogProbThreshold) {
        fallback = true;
    }
    // A window the model judges silent is not decoded again: there is nothing better to find.
    if (o.noSpeechThreshold && a.noSpeechProb > *o.noSpeechThreshold && o.logProbThreshold &&
        a.avgLogProb < *o.logProbThreshold) {
        fallback = false;
    }
    return fallback;
}

bool isSilence(const Attempt& a, const DecodingOptions& o) {
    if (!o.noSpeechThreshold || a.noSpeechProb <= *o.noSpeechThreshold) {
        return false;
    }
    // A confident decode overrules the no-speech probability.
    return !(o.logProbThreshold && a.avgLogProb > *o.logProbThreshold);
}

WindowDecoder::WindowDecoder(const WhisperModel& model, const Tokenizer& tokenizer, const GenerationConfig& ids)
    : model_(model), tokenizer_(tokenizer), ids_(ids) {}

std::vector<std::pair<std::string, float>> WindowDecoder::detectLanguage(DecoderState& state) const {
    state.truncate(0);
    const int32_t sot = ids_.startOfTranscript;
    const auto logits = state.forward(std::span(&sot, 1));
    std::vector<std::pair<std::string, float>> result;
    float peak = -INFINITY;
    for (const auto& [code, id] : ids_.languages) {
        peak = std::max(peak, logits[size_t(id)]);
    }
    double sum = 0;
    for (const auto& [code, id] : ids_.languages) {
        const float p = std::exp(logits[size_t(id)] - peak);
        result.emplace_back(code, p);
        sum += p;
    }
    for (auto& entry : result) {
        entry.second = float(entry.second / sum);
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return result;
}

std::vector<int32_t> WindowDecoder::initialTokens(const DecodingOptions& o, const std::string& language,
                                                  size_t& sotIndex) const {
    std::vector<int32_t> tokens;
    if (!o.promptTokens.empty()) {
        tokens.push_back(ids_.startOfPrev);
        // Keep the most recent part of the prompt: half the context, as Whisper was trained.
        const size_t keep = size_t(model_.config().textContext / 2 - 1);
        const size_t from = o.promptTokens.size() > keep ? o.promptTokens.size() - keep : 0;
        tokens.insert(tokens.end(), o.promptTokens.begin() + std::ptrdiff_t(from), o.promptTokens.end());
    }
    sotIndex = tokens.size();
    tokens.push_back(ids_.startOfTranscript);
    if (o.usePrefillPrompt) {
        if (ids_.multilingual) {
            auto it = ids_.languages.find(language);
            tokens.push_back(it != ids_.languages.end() ? it->second : ids_.languages.at("en"));
            tokens.push_back(o.task == Task::Translate ? ids_.translate : ids_.transcribe);
        }
        if (o.withoutTimestamps) {
            tokens.push_back(ids_.noTimestamps);
        }
    }
    return tokens;
}

std::string WindowDecoder::textOf(const std::vector<int32_t>& tokens, bool skipSpecial) const {
    if (!skipSpecial) {
        return toValidUtf8(tokenizer_.decode(tokens));
    }
    // Every id from <|endoftext|> on is a control token in Whisper, also those (timestamps) that a
    // tokenizer.json lists as ordinary added tokens.
    std::vector<int32_t> text;
    for (int32_t id : tokens) {
        if (id < ids_.endOfText && !tokenizer_.isSpecial(id)) {
            text.push_back(id);
        }
    }
    return toValidUtf8(tokenizer_.decode(text));
}

Attempt WindowDecoder::decode(DecoderState& state, const std::vector<int32_t>& initial, size_t sotIndex,
                              float temperature, const DecodingOptions& o, std::mt19937& rng,
                              const std::atomic<bool>* cancel) const {
    const auto& cfg = model_.config();
    const size_t vocab = size_t(cfg.vocabSize);
    state.truncate(0);
    Attempt a;
    a.temperature = temperature;
    auto rows = state.forward(initial, std::vector<size_t>{sotIndex, initial.size() - 1});
    {
        std::vector<float> sot(rows.begin(), rows.begin() + std::ptrdiff_t(vocab));
        float peak = *std::max_element(sot.begin(), sot.end());
        double sum = 0;
        for (float v : sot) {
            sum += std::exp(double(v - peak));
        }
        a.noSpeechProb = float(std::exp(double(sot[size_t(ids_.noSpeech)] - peak)) / sum);
    }
    std::vector<float> logits(rows.begin() + std::ptrdiff_t(vocab), rows.end());

    std::vector<int32_t> suppress = o.suppressTokens ? *o.suppressTokens : ids_.suppressTokens;
    for (int32_t id :
         {ids_.transcribe, ids_.translate, ids_.startOfTranscript, ids_.startOfPrev, ids_.startOfLm, ids_.noSpeech}) {
        suppress.push_back(id);
    }
    std::erase_if(suppress, [&](int32_t id) { return id < 0 || size_t(id) >= vocab; });
    const auto blank = tokenizer_.encode(" ");

    const int limit = std::max(1, o.sampleLength);
    std::vector<float> logprobs(vocab);
    std::vector<int32_t> order(vocab);
    bool ended = false;
    for (int step = 0; step < limit; ++step) {
        if (cancel && cancel->load()) {
            throw Cancelled();
        }
        for (int32_t id : suppress) {
            logits[size_t(id)] = -INFINITY;
        }
        if (step == 0 && o.suppressBlank) {
            for (int32_t id : blank) {
                logits[size_t(id)] = -INFINITY;
            }
            logits[size_t(ids_.endOfText)] = -INFINITY;
        }
        const float peak = *std::max_element(logits.begin(), logits.end());
        double sum = 0;
        for (float v : logits) {
            sum += std::exp(double(v - peak));
        }
        const float logSum = float(std::log(sum)) + peak;
        int32_t token;
        if (temperature <= 0) {
            token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            // Top-k (or the whole vocabulary) at the temperature.
            std::iota(order.begin(), order.end(), 0);
            size_t k = o.topK > 0 ? std::min(vocab, size_t(o.topK)) : vocab;
            std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(),
                              [&](int32_t x, int32_t y) { return logits[size_t(x)] > logits[size_t(y)]; });
            std::vector<double> weights(k);
            for (size_t i = 0; i < k; ++i) {
                weights[i] = std::exp(double(logits[size_t(order[i])] - peak) / temperature);
            }
            std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
            token = order[pick(rng)];
        }
        const float logprob = logits[size_t(token)] - logSum;
        a.sumLogProb += logprob;
        if (step == 0) {
            a.firstTokenLogProb = logprob;
        }
        if (token == ids_.endOfText) {
            ended = true;
            break;
        }
        a.tokens.push_back(token);
        if (step + 1 == limit || state.position() >= cfg.textContext) {
            break;
        }
        logits = state.forward(std::span(&token, 1));
    }
    (void)ended;
    a.avgLogProb = a.sumLogProb / float(a.tokens.size() + 1);
    a.text = textOf(a.tokens, o.skipSpecialTokens);
    a.compressionRatio = float(compressionRatio(a.text));
    return a;
}

std::pair<Attempt, int> WindowDecoder::decodeWithFallback(DecoderState& state, const std::vector<int32_t>& initial,
                                                          size_t sotIndex, const DecodingOptions& o, std::mt19937& rng,
                                                          const std::atomic<bool>* cancel) const {
    const int attempts = std::max(0, o.temperatureFallbackCount) + 1;
    Attempt a;
    for (int i = 0; i < attempts; ++i) {
        const float t = o.temperature + float(i) * o.temperatureIncrementOnFallback;
        a = decode(state, initial, sotIndex, t, o, rng, cancel);
        if (!needsFallback(a, o)) {
            return {std::move(a), i};
        }
    }
    return {std::move(a), attempts - 1};
}

} // namespace qm::whisper
