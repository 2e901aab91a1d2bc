#include "llm/ModelConfig.h"

#include "common/FormatError.h"

#include <cmath>

namespace qm::llm {

namespace {

int requireInt(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer() || it->get<int64_t>() <= 0) {
        throw FormatError(std::string("config.json: missing or invalid \"") + key + "\"");
    }
    return it->get<int>();
}

std::vector<int32_t> idList(const nlohmann::json& json, const char* key) {
    std::vector<int32_t> ids;
    const auto it = json.find(key);
    if (it == json.end()) {
        return ids;
    }
    if (it->is_number_integer()) {
        ids.push_back(it->get<int32_t>());
    } else if (it->is_array()) {
        for (const auto& id : *it) {
            if (id.is_number_integer()) {
                ids.push_back(id.get<int32_t>());
            }
        }
    }
    return ids;
}

QuantizationSpec readSpec(const nlohmann::json& json, const QuantizationSpec& fallback) {
    QuantizationSpec spec = fallback;
    spec.quantized = true;
    if (json.contains("bits")) {
        spec.bits = json["bits"].get<int>();
    }
    if (json.contains("group_size")) {
        spec.groupSize = json["group_size"].get<int>();
    }
    if (spec.bits != 2 && spec.bits != 4 && spec.bits != 8) {
        throw FormatError("config.json: unsupported quantisation of " + std::to_string(spec.bits) +
                          " bits (supported: 2, 4, 8)");
    }
    if (spec.groupSize <= 0 || spec.groupSize % (32 / spec.bits) != 0) {
        throw FormatError("config.json: unsupported quantisation group size " + std::to_string(spec.groupSize));
    }
    return spec;
}

std::vector<float> floatList(const nlohmann::json& json, const char* key) {
    std::vector<float> values;
    if (json.contains(key) && json[key].is_array()) {
        for (const auto& v : json[key]) {
            values.push_back(v.get<float>());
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
        const std::string type = json.value("model_type", "");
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
        c.headDim = json.contains("head_dim") ? requireInt(json, "head_dim") : c.hiddenSize / c.headCount;
        if (c.headCount % c.kvHeadCount != 0 || c.headDim % 2 != 0 ||
            (!json.contains("head_dim") && c.hiddenSize % c.headCount != 0)) {
            throw FormatError("config.json: heads and hidden size do not fit together");
        }
        c.rmsNormEps = json.value("rms_norm_eps", c.architecture == Architecture::Phi3 ? 1e-5f : 1e-6f);
        c.ropeTheta = json.value("rope_theta", 10000.0f);
        c.tieWordEmbeddings = json.value("tie_word_embeddings", c.architecture == Architecture::Qwen2);
        const float partial = json.value("partial_rotary_factor", 1.0f);
        c.rotaryDim = static_cast<int>(static_cast<float>(c.headDim) * partial) / 2 * 2;
        if (c.rotaryDim <= 0) {
            throw FormatError("config.json: invalid partial_rotary_factor");
        }
        c.eosTokenIds = idList(json, "eos_token_id");

        if (json.contains("rope_scaling") && json["rope_scaling"].is_object()) {
            const auto& rs = json["rope_scaling"];
            const std::string kind = rs.value("type", rs.value("rope_type", ""));
            if (kind == "longrope" || kind == "su") {
                c.ropeShortFactor = floatList(rs, "short_factor");
                c.ropeLongFactor = floatList(rs, "long_factor");
                const size_t half = static_cast<size_t>(c.rotaryDim / 2);
                if (c.ropeShortFactor.size() != half || c.ropeLongFactor.size() != half) {
                    throw FormatError("config.json: rope_scaling factors need " + std::to_string(half) + " values");
                }
                const int maxPositions = json.value("max_position_embeddings", 4096);
                c.originalMaxPositions = json.value("original_max_position_embeddings", maxPositions);
                const double scale = static_cast<double>(maxPositions) / c.originalMaxPositions;
                if (rs.contains("attention_factor")) {
                    c.ropeAttentionFactor = rs["attention_factor"].get<float>();
                } else if (scale > 1.0) {
                    c.ropeAttentionFactor = static_cast<float>(
                        std::sqrt(1.0 + std::log(scale) / std::log(static_cast<double>(c.originalMaxPositions))));
                }
            } else if (kind == "linear") {
                c.ropeLinearFactor = rs.value("factor", 1.0f);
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
