// The generation config names token ids that index the logits: each must lie inside the model's vocabulary.

#include "whisper/WhisperConfig.h"
#include "common/FormatError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace qm::whisper {
namespace {

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("qm-whisper-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    }
    ModelConfig model() {
        return ModelConfig::fromFile(write("config.json", R"({"num_mel_bins": 80, "d_model": 64, "encoder_layers": 1,
            "decoder_layers": 1, "encoder_attention_heads": 4, "decoder_attention_heads": 4, "encoder_ffn_dim": 128,
            "decoder_ffn_dim": 128, "vocab_size": 51865})"));
    }
    std::filesystem::path dir;
};

TEST_F(ConfigFiles, TokenIdsOutsideTheVocabularyAreRefused) {
    const ModelConfig m = model();
    EXPECT_EQ(GenerationConfig::fromFile(write("g.json", R"({"lang_to_id": {"<|de|>": 50261}})"), m).languages.at("de"),
              50261);
    for (const char* text : {
             R"({"lang_to_id": {"<|de|>": 10000000}})",
             R"({"lang_to_id": {"<|de|>": -5}})",
             R"({"suppress_tokens": [1, 51865]})",
             R"({"begin_suppress_tokens": [1e300]})",
             R"({"eos_token_id": 4294967296})",
             R"({"task_to_id": {"transcribe": 99999999}})",
             R"({"no_timestamps_token_id": 3.5})",
         }) {
        EXPECT_THROW(GenerationConfig::fromFile(write("g.json", text), m), FormatError) << text;
    }
}

TEST_F(ConfigFiles, ShapesThatDoNotFitAreRefused) {
    for (const char* change : {R"("d_model": 1e300)", R"("d_model": 4294967360)", R"("encoder_attention_heads": 0)",
                               R"("vocab_size": 111111111111111111110)"}) {
        const std::string text = std::string(R"({"num_mel_bins": 80, "encoder_layers": 1, "decoder_layers": 1,
            "encoder_attention_heads": 4, "decoder_attention_heads": 4, "encoder_ffn_dim": 128, "decoder_ffn_dim": 128,
            "d_model": 64, "vocab_size": 51865, )") +
                                 change + "}";
        EXPECT_THROW(ModelConfig::fromFile(write("config.json", text)), FormatError) << change;
    }
}

} // namespace
} // namespace qm::whisper
