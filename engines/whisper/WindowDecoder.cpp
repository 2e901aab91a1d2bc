#include "whisper/WindowDecoder.h"

#include "whisper/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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

void applyTimestampRules(std::span<float> logits, std::span<const int32_t> sampled, int32_t timestampBegin,
                         int32_t endOfText, int32_t noTimestamps) {
    const size_t vocab = logits.size();
    const size_t begin = std::min(vocab, size_t(std::max(timestampBegin, 0)));
    const auto mask = [&](size_t from, size_t to) {
        std::fill(logits.begin() + std::ptrdiff_t(std::min(from, vocab)),
                  logits.begin() + std::ptrdiff_t(std::min(to, vocab)), -INFINITY);
    };
    if (noTimestamps >= 0 && size_t(noTimestamps) < vocab) {
        logits[size_t(noTimestamps)] = -INFINITY;
    }
    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= timestampBegin;
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= timestampBegin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            mask(begin, vocab); // a segment was just opened: its text comes next
        } else {
            mask(0, size_t(std::max(endOfText, 0))); // a segment was just closed: the next opens, or the text ends
        }
    }
    const auto last = std::find_if(sampled.rbegin(), sampled.rend(), [&](int32_t id) { return id >= timestampBegin; });
    if (last != sampled.rend()) {
        // Only the opening of a segment may repeat the time that closed the one before; anything else moves on,
        // so no segment is empty and decoding cannot loop in place.
        mask(begin, size_t(*last) + (lastWasTimestamp && !penultimateWasTimestamp ? 0 : 1));
    }
    if (n == 0) {
        mask(0, begin);
    }
    float textPeak = -INFINITY;
    for (size_t i = 0; i < begin; ++i) {
        textPeak = std::max(textPeak, logits[i]);
    }
    float timestampPeak = -INFINITY;
    for (size_t i = begin; i < vocab; ++i) {
        timestampPeak = std::max(timestampPeak, logits[i]);
    }
    if (timestampPeak == -INFINITY) {
        return;
    }
    double sum = 0;
    for (size_t i = begin; i < vocab; ++i) {
        sum += std::exp(double(logits[i] - timestampPeak));
    }
    if (double(timestampPeak) + std::log(sum) > double(textPeak)) {
        mask(0, begin);
    }
}

WindowCut cutAtLastBoundary(std::span<const int32_t> tokens, int32_t timestampBegin, int windowFrames,
                            int framesPerTimestamp) {
    const WindowCut whole{tokens.size(), windowFrames};
    const size_t n = tokens.size();
    const auto isTimestamp = [&](size_t i) { return tokens[i] >= timestampBegin; };
    if (n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1)) {
        return whole; // the last segment closed before the end of text: the window is used up
    }
    for (size_t i = n; i-- > 1;) {
        if (isTimestamp(i) && isTimestamp(i - 1)) {
            const int frames = (tokens[i - 1] - timestampBegin) * framesPerTimestamp;
            if (frames <= 0) {
                return whole;
            }
            return {i, std::min(frames, windowFrames)};
        }
    }
    return whole;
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
        // Timestamps mark where segments lie; they are never part of the text.
        std::vector<int32_t> text;
        std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text),
                     [&](int32_t id) { return id < ids_.timestampBegin; });
        return toValidUtf8(tokenizer_.decode(text));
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
    { a.noSpeechProb = std::exp(rows[size_t(ids_.noSpeech)] - vec::logSumExp(rows.data(), vocab)); }
    std::vector<float> logits(rows.begin() + std::ptrdiff_t(vocab), rows.end());

    std::vector<int32_t> suppress = o.suppressTokens ? *o.suppressTokens : ids_.suppressTokens;
    for (int32_t id :
         {ids_.transcribe, ids_.translate, ids_.startOfTranscript, ids_.startOfPrev, ids_.startOfLm, ids_.noSpeech}) {
        suppress.push_back(id);
    }
    std::erase_if(suppress, [&](int32_t id) { return id < 0 || size_t(id) >= vocab; });
    const auto blank = tokenizer_.encode(" ");
    const bool timestamps = !o.withoutTimestamps && ids_.timestampBegin < cfg.vocabSize;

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
        if (timestamps) {
            applyTimestampRules(logits, a.tokens, ids_.timestampBegin, ids_.endOfText, ids_.noTimestamps);
        }
        const float logSum = vec::logSumExp(logits.data(), logits.size());
        int32_t token;
        if (temperature <= 0) {
            token = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            // Top-k (or the whole vocabulary) at the temperature.
            std::iota(order.begin(), order.end(), 0);
            size_t k = o.topK > 0 ? std::min(vocab, size_t(o.topK)) : vocab;
            std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(),
                              [&](int32_t x, int32_t y) { return logits[size_t(x)] > logits[size_t(y)]; });
            const float peak = logits[size_t(order[0])];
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
