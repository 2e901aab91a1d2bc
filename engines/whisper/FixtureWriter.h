#pragma once

// Small Whisper model folders in the real formats, for tests, tools and benchmarks: config.json,
// generation_config.json, preprocessor_config.json, model.safetensors and tokenizer.json.

#include "common/Safetensors.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm::whisper {

struct FixtureShape {
    int melBands = 80;
    int encoderLayers = 2;
    int decoderLayers = 2;
    int width = 64;
    int heads = 4;
    int ffn = 0; // 0: 4 × width
    DType dtype = DType::F16;
    uint32_t seed = 1;
};

// The folder with multilingual.tiktoken and special_tokens_{99,100}_languages.txt.
std::filesystem::path defaultVocabularyFolder();

// Random weights (normal, scaled by 1/sqrt(fan-in)); the text they produce is meaningless.
void writeRandomModel(const std::filesystem::path& folder, const FixtureShape& shape,
                      const std::filesystem::path& vocabularyFolder = defaultVocabularyFolder());

// The sentence the crafted model transcribes any speech-level audio to (before trimming).
inline constexpr const char* craftedSentence = " Hello from Quillmic.";

// Weights that make the decoder emit craftedSentence then <|endoftext|> with near certainty whenever the
// audio holds sound above about -50 dBFS, and judge the window silent (no-speech probability near 1, low
// log-probabilities) otherwise. Tokens are chained by their embeddings: each token's MLP writes the
// direction that the next token's embedding carries, so the text does not depend on prompt length.
void writeCraftedModel(const std::filesystem::path& folder,
                       const std::filesystem::path& vocabularyFolder = defaultVocabularyFolder());

} // namespace qm::whisper
