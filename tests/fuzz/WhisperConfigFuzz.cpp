// A speech model's config.json and generation_config.json: the input is tried as each.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "whisper/WhisperConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = qm::fuzz::text(data, size);
    try {
        (void)qm::whisper::ModelConfig::fromFile(qm::fuzz::writeFile("config.json", input));
    } catch (const qm::FormatError&) {
    }
    try {
        const auto model = qm::whisper::ModelConfig::fromFile(qm::fuzz::writeFile(
            "base.json", R"({"num_mel_bins": 128, "d_model": 64, "encoder_layers": 1, "decoder_layers": 1,
                "encoder_attention_heads": 4, "decoder_attention_heads": 4, "encoder_ffn_dim": 128,
                "decoder_ffn_dim": 128, "vocab_size": 51866})"));
        (void)qm::whisper::GenerationConfig::fromFile(qm::fuzz::writeFile("generation_config.json", input), model);
    } catch (const qm::FormatError&) {
    }
    return 0;
}
