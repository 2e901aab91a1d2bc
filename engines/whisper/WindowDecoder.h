#pragma once

// Decoding of one 30 s window: prefill prompt, greedy or top-k sampling with token suppression, and the
// temperature fallback driven by the compression-ratio, log-probability and no-speech rules.

#include "common/Tokenizer.h"
#include "whisper/DecodingOptions.h"
#include "whisper/WhisperConfig.h"
#include "whisper/WhisperModel.h"

#include <atomic>
#include <random>
#include <utility>

namespace qm::whisper {

// Thrown when the cancel flag was raised during a transcription.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("transcription cancelled") {}
};

// One decoding attempt at one temperature.
struct Attempt {
    std::vector<int32_t> tokens; // without the final <|endoftext|>
    float temperature = 0;
    float sumLogProb = 0;
    float avgLogProb = 0;
    float firstTokenLogProb = 0;
    float noSpeechProb = 0;
    float compressionRatio = 0;
    std::string text;
};

// Decisions of the fallback, pure so they are testable on their own.
bool needsFallback(const Attempt& a, const DecodingOptions& o);
bool isSilence(const Attempt& a, const DecodingOptions& o);

class WindowDecoder {
public:
    WindowDecoder(const WhisperModel& model, const Tokenizer& tokenizer, const GenerationConfig& ids);

    // Language codes with their probabilities, most likely first, from the <|startoftranscript|> step.
    std::vector<std::pair<std::string, float>> detectLanguage(DecoderState& state) const;

    // <|startofprev|> prompt…, <|startoftranscript|>, language, task, [<|notimestamps|>]; sotIndex receives
    // the position of <|startoftranscript|>.
    std::vector<int32_t> initialTokens(const DecodingOptions& o, const std::string& language, size_t& sotIndex) const;

    Attempt decode(DecoderState& state, const std::vector<int32_t>& initial, size_t sotIndex, float temperature,
                   const DecodingOptions& o, std::mt19937& rng, const std::atomic<bool>* cancel) const;

    // Attempts at rising temperatures until one passes the rules; returns it (or the last) and the count of
    // attempts before it.
    std::pair<Attempt, int> decodeWithFallback(DecoderState& state, const std::vector<int32_t>& initial,
                                               size_t sotIndex, const DecodingOptions& o, std::mt19937& rng,
                                               const std::atomic<bool>* cancel) const;

    std::string textOf(const std::vector<int32_t>& tokens, bool skipSpecial) const;

private:
    const WhisperModel& model_;
    const Tokenizer& tokenizer_;
    const GenerationConfig& ids_;
};

} // namespace qm::whisper
