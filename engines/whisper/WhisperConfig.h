#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm::whisper {

// Shapes from config.json (Hugging Face WhisperConfig names).
struct ModelConfig {
    int melBands = 80; // num_mel_bins
    int width = 384;   // d_model
    int encoderLayers = 4;
    int decoderLayers = 4;
    int encoderHeads = 6;
    int decoderHeads = 6;
    int encoderFfn = 1536;
    int decoderFfn = 1536;
    int vocabSize = 51865;
    int audioContext = 1500; // max_source_positions
    int textContext = 448;   // max_target_positions
    bool scaleEmbedding = false;

    static ModelConfig fromFile(const std::filesystem::path& file); // throws FormatError
};

// Token ids and suppression lists from generation_config.json, with Whisper's defaults where it is silent.
struct GenerationConfig {
    int32_t endOfText = 50257;
    int32_t startOfTranscript = 50258;
    int32_t translate = 50358;
    int32_t transcribe = 50359;
    int32_t startOfLm = 50360;
    int32_t startOfPrev = 50361;
    int32_t noSpeech = 50362;
    int32_t noTimestamps = 50363;
    int32_t timestampBegin = 50364; // <|0.00|>; each id after it is 0.02 s later
    std::vector<int32_t> suppressTokens;
    std::vector<int32_t> beginSuppressTokens{220, 50257};
    std::map<std::string, int32_t> languages; // "en" → <|en|>
    bool multilingual = true;

    // The file is optional; ids it names override the defaults. Throws FormatError when it is malformed.
    static GenerationConfig fromFile(const std::filesystem::path& file, const ModelConfig& model);
};

} // namespace qm::whisper
