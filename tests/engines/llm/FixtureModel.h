#pragma once
// Writes tiny random Qwen2 and Phi-3 models in the published mlx 4-bit layout: config.json with its quantization
// block, model.safetensors (uint32 codes, scales and biases in the model's float type), a byte-level (Qwen) or
// byte-fallback metaspace (Phi-3) tokenizer.json, tokenizer_config.json with the catalogue chat template and
// generation_config.json.

#include "common/Safetensors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::llm::test {

struct FixtureSpec {
    bool phi3 = false;
    int hidden = 64;
    int intermediate = 128;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2; // Phi-3 fixtures use as many as there are heads, as the model does
    int bits = 4;
    int groupSize = 64;
    DType floatType = DType::BF16;
    uint32_t seed = 1;
    int originalMaxPositions = 0; // Phi-3: the long-context factors start beyond this many positions
};

// Writes the model into `folder` (created) and returns its config.json.
nlohmann::json writeFixtureModel(const std::filesystem::path& folder, const FixtureSpec& spec);

// GPT-2's printable stand-ins for the 256 byte values, as byte-level tokenizers spell their vocabulary.
std::vector<std::string> byteLevelAlphabet();

// Tokenizer files alone, for tokenizer tests.
std::string qwenTokenizerJson();
std::string phiTokenizerJson();

} // namespace qm::llm::test
