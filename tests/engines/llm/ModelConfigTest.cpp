// A config.json comes with a downloaded model: every value is checked before it sizes a buffer or divides.

#include "llm/ModelConfig.h"
#include "common/FormatError.h"
#include "common/JsonFile.h"

#include <gtest/gtest.h>

namespace qm::llm {
namespace {

nlohmann::json qwenShape() {
    return nlohmann::json::parse(R"({"model_type": "qwen2", "hidden_size": 64, "intermediate_size": 128,
        "num_hidden_layers": 2, "num_attention_heads": 4, "num_key_value_heads": 2, "vocab_size": 256,
        "eos_token_id": 255})");
}

TEST(ModelConfig, ValuesThatWouldBreakTheDecoderAreRefused) {
    const ModelConfig plain = ModelConfig::fromJson(qwenShape());
    EXPECT_EQ(plain.headDim, 16);
    EXPECT_EQ(plain.rotaryDim, 16);

    struct Case {
        const char* name;
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"rotary part wider than a head", "partial_rotary_factor", 2.0},
        {"heads that truncate to zero", "num_attention_heads", 4294967296LL},
        {"kv heads that truncate to zero", "num_key_value_heads", 4294967296LL},
        {"kv heads that do not divide heads", "num_key_value_heads", 3},
        {"heads that do not divide the width", "num_attention_heads", 5},
        {"width beyond a float-to-int conversion", "hidden_size", 1e300},
        {"integer written as a float", "num_hidden_layers", 2.0},
        {"number past uint64", "vocab_size", nlohmann::json::parse("111111111111111111110")},
        {"end token outside the vocabulary", "eos_token_id", 256},
        {"negative end token", "eos_token_id", -1},
        {"norm epsilon beyond float", "rms_norm_eps", 1e300},
        {"odd head dimension", "head_dim", 15},
    };
    for (const Case& c : cases) {
        nlohmann::json json = qwenShape();
        json[c.key] = c.value;
        EXPECT_THROW(ModelConfig::fromJson(json), FormatError) << c.name;
    }
    nlohmann::json quantised = qwenShape();
    quantised["quantization"] = {{"bits", 1e300}, {"group_size", 64}};
    EXPECT_THROW(ModelConfig::fromJson(quantised), FormatError);
    nlohmann::json scaled = qwenShape();
    scaled["rope_scaling"] = {{"type", "longrope"},
                              {"short_factor", nlohmann::json::array({1, 1, 1, 1, 1, 1, 1, 1})},
                              {"long_factor", nlohmann::json::array({1, 1, 1, 1, 1, 1, 1, 1e300})}};
    EXPECT_THROW(ModelConfig::fromJson(scaled), FormatError);
}

} // namespace
} // namespace qm::llm
