#pragma once

// Decoding of one 30 s window: prefill prompt, greedy or top-k sampling with token suppression, the timestamp
// rules when the window is decoded with timestamps, and the temperature fallback driven by the
// compression-ratio, log-probability and no-speech rules.

#include "common/Tokenizer.h"
#include "whisper/DecodingOptions.h"
#include "whisper/WhisperConfig.h"
#include "whisper/WhisperModel.h"

#include <atomic>
#include <random>
#include <span>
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

// Masks logits[vocab] so that the next token keeps the timestamps well formed: the first token is a timestamp,
// timestamps come in pairs (open and close) except a lone one right before <|endoftext|>, never decrease, and
// every segment has a length. A timestamp is forced when all timestamps together are likelier than the best
// text token. sampled: the tokens sampled so far in this window.
void applyTimestampRules(std::span<float> logits, std::span<const int32_t> sampled, int32_t timestampBegin,
                         int32_t endOfText, int32_t noTimestamps);

// Where a window decoded with timestamps ends: the tokens to keep and the mel frames to advance.
struct WindowCut {
    size_t keep = 0;
    int frames = 0;
};

// Cuts after the last complete segment (the earlier timestamp of the last adjacent pair), so that the next
// window starts where that segment ended and a segment cut by the window's edge is decoded again there. A
// window without such a pair, one that closes its last segment just before the end, or a boundary at 0 (no
// progress) keeps every token and advances by the whole window. framesPerTimestamp: mel frames per 0.02 s.
WindowCut cutAtLastBoundary(std::span<const int32_t> tokens, int32_t timestampBegin, int windowFrames,
                            int framesPerTimestamp);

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
