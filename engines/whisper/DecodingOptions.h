#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::whisper {

enum class Task { Transcribe, Translate };

// How one transcription decodes. Defaults are Whisper's; absent thresholds switch their rule off.
struct DecodingOptions {
    Task task = Task::Transcribe;
    std::optional<std::string> language; // "en", "de", ...; absent: detected, or English without detection
    bool detectLanguage = false;
    float temperature = 0.0f; // 0: greedy; above: top-k sampling
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5; // further attempts after the first
    int sampleLength = 224;           // most tokens sampled per 30 s window
    int topK = 5;                     // 0: sample from the whole vocabulary
    bool usePrefillPrompt = true;     // force <|sot|><|lang|><|task|>[<|notimestamps|>]
    bool skipSpecialTokens = false;   // leave special tokens out of the text
    bool withoutTimestamps = false;
    std::vector<int32_t> promptTokens;                  // previous text, fed after <|startofprev|>
    std::optional<std::vector<int32_t>> suppressTokens; // absent: generation_config.json's list
    bool suppressBlank = true;                          // no blank or end of text as the first token
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold = 0.6f;
    uint32_t seed = 0; // for sampling at temperatures above 0
};

// The text of one 30 s window and how it was decoded.
struct TranscriptionResult {
    std::string text;            // valid UTF-8, trimmed
    std::vector<int32_t> tokens; // sampled tokens without the final <|endoftext|>
    std::string language;
    double start = 0, end = 0; // seconds
    float temperature = 0;     // of the accepted attempt
    int fallbacks = 0;         // attempts before the accepted one
    float avgLogProb = 0;
    float firstTokenLogProb = 0;
    float noSpeechProb = 0;
    float compressionRatio = 0;
};

} // namespace qm::whisper
