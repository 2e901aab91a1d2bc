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

// The long-take model hears a low tone as the first sentence and a high tone as the second.
inline constexpr double longTakeLowHz = 250, longTakeHighHz = 2500;
inline constexpr const char* longTakeSecondSentence = " See you tomorrow!";
// Where it says the first sentence ends and the second begins, in seconds from the window's start.
inline constexpr double longTakeFirstEnd = 20.0, longTakeSecondStart = 22.0;

// Weights for long takes: a window whose sound is mostly the low tone is transcribed as craftedSentence, then
// (decoded with timestamps) <|20.00|><|22.00|> and longTakeSecondSentence, which runs to the end of text
// without a closing timestamp, as a sentence cut by the window's edge does. A window of the high tone alone is
// the second sentence alone. Silence is judged silent as by writeCraftedModel.
void writeCraftedLongTakeModel(const std::filesystem::path& folder,
                               const std::filesystem::path& vocabularyFolder = defaultVocabularyFolder());

} // namespace qm::whisper
