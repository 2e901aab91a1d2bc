#include "llm/ModelConfig.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"

#include <cmath>
#include <limits>

namespace qm::llm {

namespace {

constexpr const char* source = "config.json";
// Far above any real decoder, and small enough that products of two such sizes still fit an int64.
constexpr int64_t maxSize = 1 << 24;
constexpr float floatMax = std::numeric_limits<float>::max();

int requireInt(const nlohmann::json& json, const char* key) {
    return JsonFile::integer<int>(json, key, source, 1, maxSize);
}

float readFloat(const nlohmann::json& json, const char* key, float fallback, double min, double max) {
    return static_cast<float>(JsonFile::number(json, key, source, fallback, min, max));
}

std::vector<int32_t> idList(const nlohmann::json& json, const char* key, int vocabSize) {
    std::vector<int32_t> ids;
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return ids;
    }
    if (it->is_array()) {
        for (const auto& id : *it) {
            ids.push_back(static_cast<int32_t>(JsonFile::integerValue(id, key, source, 0, vocabSize - 1)));
        }
    } else {
        ids.push_back(static_cast<int32_t>(JsonFile::integerValue(*it, key, source, 0, vocabSize - 1)));
    }
    return ids;
}

QuantizationSpec readSpec(const nlohmann::json& json, const QuantizationSpec& fallback) {
    QuantizationSpec spec = fallback;
    spec.quantized = true;
    spec.bits = JsonFile::integer<int>(json, "bits", source, spec.bits, 1, 64);
    spec.groupSize = JsonFile::integer<int>(json, "group_size", source, spec.groupSize, 1, maxSize);
    if (spec.bits != 2 && spec.bits != 4 && spec.bits != 8) {
        throw FormatError("config.json: unsupported quantisation of " + std::to_string(spec.bits) +
                          " bits (supported: 2, 4, 8)");
    }
    if (spec.groupSize % (32 / spec.bits) != 0) {
        throw FormatError("config.json: unsupported quantisation group size " + std::to_string(spec.groupSize));
    }
    return spec;
}

std::vector<float> floatList(const nlohmann::json& json, const char* key) {
    std::vector<float> values;
    if (json.contains(key) && json[key].is_array()) {
        for (const auto& v : json[key]) {
            values.push_back(static_cast<float>(JsonFile::numberValue(v, key, source, -floatMax, floatMax)));
        }
    }
    return values;
}

} // namespace

ModelConfig ModelConfig::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw FormatError("config.json is not a JSON object");
    }
    try {
        ModelConfig c;
        const auto typeIt = json.find("model_type");
        const std::string type = typeIt != json.end() && typeIt->is_string() ? typeIt->get<std::string>() : "";
        if (type == "qwen2") {
            c.architecture = Architecture::Qwen2;
        } else if (type == "phi3") {
            c.architecture = Architecture::Phi3;
        } else {
            throw FormatError("config.json: unsupported model type \"" + type + "\" (supported: qwen2, phi3)");
        }
        c.hiddenSize = requireInt(json, "hidden_size");
        c.intermediateSize = requireInt(json, "intermediate_size");
        c.layerCount = requireInt(json, "num_hidden_layers");
        c.headCount = requireInt(json, "num_attention_heads");
        c.kvHeadCount = json.contains("num_key_value_heads") ? requireInt(json, "num_key_value_heads") : c.headCount;
        c.vocabSize = requireInt(json, "vocab_size");
        if (c.headCount % c.kvHeadCount != 0) {
            throw FormatError("config.json: num_key_value_heads must divide num_attention_heads");
        }
        if (json.contains("head_dim")) {
            c.headDim = requireInt(json, "head_dim");
        } else if (c.hiddenSize % c.headCount != 0) {
            throw FormatError("config.json: num_attention_heads must divide hidden_size");
        } else {
            c.headDim = c.hiddenSize / c.headCount;
        }
        if (c.headDim % 2 != 0) {
            throw FormatError("config.json: the head dimension must be even");
        }
        c.rmsNormEps = readFloat(json, "rms_norm_eps", c.architecture == Architecture::Phi3 ? 1e-5f : 1e-6f, 0, 1);
        c.ropeTheta = readFloat(json, "rope_theta", 10000.0f, 1e-6, floatMax);
        const auto tie = json.find("tie_word_embeddings");
        c.tieWordEmbeddings =
            tie != json.end() && tie->is_boolean() ? tie->get<bool>() : c.architecture == Architecture::Qwen2;
        // The rotated part of a head can be at most the whole head.
        const float partial = readFloat(json, "partial_rotary_factor", 1.0f, 0, 1);
        c.rotaryDim = static_cast<int>(static_cast<float>(c.headDim) * partial) / 2 * 2;
        if (c.rotaryDim <= 0 || c.rotaryDim > c.headDim) {
            throw FormatError("config.json: invalid partial_rotary_factor");
        }
        c.eosTokenIds = idList(json, "eos_token_id", c.vocabSize);

        if (json.contains("rope_scaling") && json["rope_scaling"].is_object()) {
            const auto& rs = json["rope_scaling"];
            const auto text = [&](const char* key) {
                const auto it = rs.find(key);
                return it != rs.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string kind = rs.contains("type") ? text("type") : text("rope_type");
            if (kind == "longrope" || kind == "su") {
                c.ropeShortFactor = floatList(rs, "short_factor");
                c.ropeLongFactor = floatList(rs, "long_factor");
                const size_t half = static_cast<size_t>(c.rotaryDim / 2);
                if (c.ropeShortFactor.size() != half || c.ropeLongFactor.size() != half) {
                    throw FormatError("config.json: rope_scaling factors need " + std::to_string(half) + " values");
                }
                for (const auto* factors : {&c.ropeShortFactor, &c.ropeLongFactor}) {
                    for (float f : *factors) {
                        if (!(f > 0)) {
                            throw FormatError("config.json: rope_scaling factors must be positive");
                        }
                    }
                }
                const int maxPositions =
                    JsonFile::integer<int>(json, "max_position_embeddings", source, 4096, 2, maxSize);
                c.originalMaxPositions =
                    JsonFile::integer<int>(json, "original_max_position_embeddings", source, maxPositions, 2, maxSize);
                const double scale = static_cast<double>(maxPositions) / c.originalMaxPositions;
                if (rs.contains("attention_factor")) {
                    c.ropeAttentionFactor = readFloat(rs, "attention_factor", 1.0f, 0, floatMax);
                } else if (scale > 1.0) {
                    c.ropeAttentionFactor = static_cast<float>(
                        std::sqrt(1.0 + std::log(scale) / std::log(static_cast<double>(c.originalMaxPositions))));
                }
            } else if (kind == "linear") {
                c.ropeLinearFactor = readFloat(rs, "factor", 1.0f, 1e-6, floatMax);
            } else if (!kind.empty() && kind != "default") {
                throw FormatError("config.json: unsupported rope_scaling type \"" + kind + "\"");
            }
        }

        const nlohmann::json* q = nullptr;
        if (json.contains("quantization") && json["quantization"].is_object()) {
            q = &json["quantization"];
        } else if (json.contains("quantization_config") && json["quantization_config"].is_object()) {
            q = &json["quantization_config"];
        }
        if (q) {
            c.quantization = readSpec(*q, c.quantization);
            for (const auto& [key, value] : q->items()) {
                if (value.is_object()) {
                    c.moduleQuantization[key] = readSpec(value, c.quantization);
                } else if (value.is_boolean() && !value.get<bool>()) {
                    c.moduleQuantization[key] = QuantizationSpec{};
                }
            }
        }
        return c;
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(std::string("config.json: ") + e.what());
    }
}

QuantizationSpec ModelConfig::quantizationFor(const std::string& module) const {
    const auto it = moduleQuantization.find(module);
    return it == moduleQuantization.end() ? quantization : it->second;
}

std::vector<float> ModelConfig::ropeInverseFrequencies(int64_t length) const {
    const int half = rotaryDim / 2;
    std::vector<float> inv(static_cast<size_t>(half));
    const bool scaled = !ropeShortFactor.empty();
    const auto& factors = length > originalMaxPositions ? ropeLongFactor : ropeShortFactor;
    for (int i = 0; i < half; ++i) {
        double f = 1.0 / std::pow(static_cast<double>(ropeTheta), 2.0 * i / rotaryDim);
        if (scaled) {
            f /= factors[static_cast<size_t>(i)];
        }
        inv[static_cast<size_t>(i)] = static_cast<float>(f / ropeLinearFactor);
    }
    return inv;
}

} // namespace qm::llm
