// A language model's config.json, through to the rotary frequencies the decoder derives from it.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"
#include "llm/ModelConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto config =
            qm::llm::ModelConfig::fromJson(qm::JsonFile::parse(qm::fuzz::text(data, size), "config.json"));
        if (config.rotaryDim <= 4096) {
            (void)config.ropeInverseFrequencies(8);
            (void)config.ropeInverseFrequencies(int64_t{1} << 40);
        }
        (void)config.quantizationFor("model.layers.0.mlp.down_proj");
    } catch (const qm::FormatError&) {
    }
    return 0;
}
