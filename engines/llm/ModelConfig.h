#pragma once
// A decoder's shape and options as read from the config.json of a Hugging Face / mlx checkpoint, with the
// quantisation block that mlx writes (`bits`, `group_size`, and per-module overrides).
//
//     ModelConfig config = ModelConfig::fromJson(nlohmann::json::parse(text));
//     QuantizationSpec q = config.quantizationFor("model.layers.0.mlp.down_proj");
//
// A plain value; no shared state.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qm::llm {

enum class Architecture { Qwen2, Phi3 };

struct QuantizationSpec {
    bool quantized = false;
    int bits = 4;
    int groupSize = 64;
};

struct ModelConfig {
    Architecture architecture = Architecture::Qwen2;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layerCount = 0;
    int headCount = 0;
    int kvHeadCount = 0;
    int headDim = 0;
    int vocabSize = 0;
    float rmsNormEps = 1e-6f;
    bool tieWordEmbeddings = false;

    // Rotary embedding over the first `rotaryDim` dimensions of each head (rotate-half layout).
    int rotaryDim = 0;
    float ropeTheta = 10000.0f;
    float ropeLinearFactor = 1.0f;      // positions divided by this ("linear" scaling)
    std::vector<float> ropeShortFactor; // [rotaryDim / 2]; Phi-3's long-context scaling, empty when absent
    std::vector<float> ropeLongFactor;  // [rotaryDim / 2]; used once the sequence outgrows originalMaxPositions
    int originalMaxPositions = 0;
    float ropeAttentionFactor = 1.0f; // cos and sin are multiplied by this

    QuantizationSpec quantization;                              // the default for every linear module
    std::map<std::string, QuantizationSpec> moduleQuantization; // overrides by module path

    std::vector<int32_t> eosTokenIds; // from config.json; the model adds generation_config's and the tokenizer's

    // Throws FormatError for an unsupported model_type, missing fields or inconsistent shapes.
    static ModelConfig fromJson(const nlohmann::json& json);

    QuantizationSpec quantizationFor(const std::string& module) const;
    // The inverse frequencies of the rotary embedding for a sequence reaching `length` positions: [rotaryDim / 2].
    std::vector<float> ropeInverseFrequencies(int64_t length) const;
};

} // namespace qm::llm
