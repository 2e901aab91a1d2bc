#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Decoding settings the speech service passes with every transcription; the engine adapter maps them one to one.
struct SpeechDecodingOptions {
    bool translate = false; // task: transcribe
    std::optional<QString> language;
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 3;
    int sampleLength = 224; // tokens per window
    int topK = 5;
    bool usePrefillPrompt = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f; // seconds
    std::optional<std::vector<int32_t>> promptTokens;
    bool suppressBlank = false;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    bool verbose = false;
};
