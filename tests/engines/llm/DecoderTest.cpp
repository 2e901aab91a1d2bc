#include "llm/Decoder.h"
#include "FixtureModel.h"
#include "ReferenceDecoder.h"
#include "common/FormatError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("quillmic-llm-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    return folder;
}

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

double normalisedError(const std::vector<float>& got, const std::vector<float>& want) {
    double diff = 0.0;
    double norm = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        diff += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        norm += double(want[i]) * want[i];
    }
    return std::sqrt(diff / norm);
}

int32_t argmax(const std::vector<float>& v) {
    return static_cast<int32_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

struct LoadedDecoder {
    Checkpoint checkpoint;
    ThreadPool pool{3};
    std::unique_ptr<Decoder> decoder;

    explicit LoadedDecoder(const fs::path& folder) : checkpoint(Checkpoint::open(folder)) {
        ModelConfig config = ModelConfig::fromJson(readJson(folder / "config.json"));
        DecoderWeights weights = DecoderWeights::load(checkpoint, config);
        decoder = std::make_unique<Decoder>(std::move(config), std::move(weights), pool);
    }
};

struct ArchitectureCase {
    const char* name;
    test::FixtureSpec spec;
};

class DecoderMatchesReference : public ::testing::TestWithParam<ArchitectureCase> {};

// Tolerance: 1e-4 relative to the logits' norm covers f32 accumulation order against the double-precision reference.
TEST_P(DecoderMatchesReference, LogitsAndGreedyTokens) {
    const fs::path folder = freshFolder(GetParam().name);
    test::writeFixtureModel(folder, GetParam().spec);
    LoadedDecoder loaded(folder);
    const Decoder& decoder = *loaded.decoder;
    test::ReferenceDecoder reference(folder);

    const std::vector<int32_t> prompt = {5, 77, 140, 3, 260, 12, 99, 201, 45, 8};
    KvCache cache = decoder.newCache();
    // Two prefill steps exercise the cache offset in attention and the rotary positions.
    decoder.forward(std::span(prompt).first(3), cache);
    std::vector<float> logits = decoder.forward(std::span(prompt).subspan(3), cache);
    std::vector<float> expected = reference.prefill(prompt);
    ASSERT_LT(normalisedError(logits, expected), 1e-4);

    for (int step = 0; step < 14; ++step) {
        const int32_t next = argmax(logits);
        ASSERT_EQ(next, argmax(expected)) << "step " << step;
        const int32_t token[] = {next};
        logits = decoder.forward(token, cache);
        expected = reference.step(next);
        ASSERT_LT(normalisedError(logits, expected), 1e-4) << "step " << step;
    }
    EXPECT_EQ(cache.length, static_cast<int64_t>(prompt.size()) + 14);
    fs::remove_all(folder);
}

test::FixtureSpec phiSpec() {
    test::FixtureSpec s;
    s.phi3 = true;
    s.groupSize = 32;
    s.floatType = DType::F16;
    s.seed = 2;
    s.originalMaxPositions = 16; // generation crosses into the long-context factors
    return s;
}

test::FixtureSpec eightBitSpec() {
    test::FixtureSpec s;
    s.bits = 8;
    s.groupSize = 32;
    s.floatType = DType::F32;
    s.seed = 3;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderMatchesReference,
                         ::testing::Values(ArchitectureCase{"qwen2", test::FixtureSpec{}},
                                           ArchitectureCase{"phi3", phiSpec()},
                                           ArchitectureCase{"qwen2_8bit", eightBitSpec()}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BatchCase {
    const char* name;
    test::FixtureSpec spec;
    size_t promptLength = 83; // longer than several blocks of keys and tiles of query rows
};

class DecoderBatches : public ::testing::TestWithParam<BatchCase> {};

// A token's logits may not depend on how its prompt was cut: the prompt cache continues a cached prefix with
// batches that start anywhere, and decoding runs one token at a time.
TEST_P(DecoderBatches, GiveEveryTokenTheSameBits) {
    const fs::path folder = freshFolder(std::string("batches-") + GetParam().name);
    test::writeFixtureModel(folder, GetParam().spec);
    LoadedDecoder loaded(folder);
    const Decoder& decoder = *loaded.decoder;
    std::vector<int32_t> prompt(GetParam().promptLength);
    for (size_t i = 0; i < prompt.size(); ++i) {
        prompt[i] = static_cast<int32_t>((i * 37 + 11) % 250);
    }
    // Chunks of the listed sizes, then token by token.
    const auto run = [&](const std::vector<size_t>& sizes) {
        KvCache cache = decoder.newCache();
        std::vector<float> logits;
        for (size_t offset = 0, i = 0; offset < prompt.size(); ++i) {
            const size_t step = std::min(i < sizes.size() ? sizes[i] : 1, prompt.size() - offset);
            logits = decoder.forward(std::span(prompt).subspan(offset, step), cache);
            offset += step;
        }
        return logits;
    };
    const std::vector<float> whole = run({prompt.size()});
    EXPECT_EQ(run({1, 6, 13, 2, 31, 17}), whole);
    EXPECT_EQ(run({}), whole);
    EXPECT_EQ(run({82}), whole);
    fs::remove_all(folder);
}

test::FixtureSpec groupedSpec(int hidden, int heads, int kvHeads) {
    test::FixtureSpec s;
    s.hidden = hidden;
    s.heads = heads;
    s.kvHeads = kvHeads;
    s.groupSize = 32;
    s.seed = 5;
    return s;
}

// Within the trained length: past it the rotation of a key depends on the sequence's length when it was stored.
test::FixtureSpec phiBatchSpec() {
    test::FixtureSpec s = phiSpec();
    s.originalMaxPositions = 0;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DecoderBatches,
                         ::testing::Values(BatchCase{"three_heads_per_kv_head", groupedSpec(96, 6, 2)},
                                           BatchCase{"narrow_heads", groupedSpec(64, 8, 2)},
                                           BatchCase{"phi3", phiBatchSpec()},
                                           // Long enough that a decoded token's attention is spread over the pool.
                                           BatchCase{"long_context", groupedSpec(96, 6, 2), 560}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, RejectsTokensOutsideTheVocabulary) {
    const fs::path folder = freshFolder("range");
    test::writeFixtureModel(folder, {});
    LoadedDecoder loaded(folder);
    KvCache cache = loaded.decoder->newCache();
    const int32_t bad[] = {1, loaded.decoder->config().vocabSize};
    EXPECT_THROW(loaded.decoder->forward(bad, cache), std::out_of_range);
    EXPECT_EQ(cache.length, 0);
    fs::remove_all(folder);
}

struct BrokenCase {
    const char* name;
    std::function<void(nlohmann::json& config, std::vector<TensorData>& tensors)> breakIt;
    const char* message; // part of the error text
};

class BrokenModel : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModel, IsAClearFormatError) {
    const fs::path folder = freshFolder(std::string("broken-") + GetParam().name);
    nlohmann::json config = test::writeFixtureModel(folder, {});
    std::vector<TensorData> tensors;
    {
        const SafetensorsFile file = SafetensorsFile::open(folder / "model.safetensors");
        for (const Tensor& t : file.tensors()) {
            const auto* bytes = static_cast<const uint8_t*>(t.data);
            tensors.push_back({t.name, t.dtype, t.shape, std::vector<uint8_t>(bytes, bytes + t.byteSize)});
        }
    }
    GetParam().breakIt(config, tensors);
    writeSafetensors(folder / "model.safetensors", tensors);
    std::ofstream(folder / "config.json") << config.dump();
    try {
        LoadedDecoder loaded(folder);
        FAIL() << "loaded a broken model";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    fs::remove_all(folder);
}

void eraseTensor(std::vector<TensorData>& tensors, const std::string& name) {
    std::erase_if(tensors, [&](const TensorData& t) { return t.name == name; });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModel,
    ::testing::Values(
        BrokenCase{
            "missing_tensor",
            [](nlohmann::json&, std::vector<TensorData>& t) { eraseTensor(t, "model.layers.1.mlp.up_proj.biases"); },
            "model.layers.1.mlp.up_proj.biases"},
        BrokenCase{
            "missing_bias",
            [](nlohmann::json&, std::vector<TensorData>& t) { eraseTensor(t, "model.layers.0.self_attn.k_proj.bias"); },
            "k_proj.bias"},
        BrokenCase{"wrong_shape", [](nlohmann::json& c, std::vector<TensorData>&) { c["intermediate_size"] = 192; },
                   "mlp.down_proj.weight has shape"},
        BrokenCase{"unsupported_model_type",
                   [](nlohmann::json& c, std::vector<TensorData>&) { c["model_type"] = "llama"; },
                   "unsupported model type \"llama\""},
        BrokenCase{"unsupported_bits",
                   [](nlohmann::json& c, std::vector<TensorData>&) { c["quantization"]["bits"] = 3; }, "3 bits"},
        BrokenCase{"bits_disagree_with_tensors",
                   [](nlohmann::json& c, std::vector<TensorData>&) { c["quantization"]["bits"] = 8; }, "embed_tokens"},
        BrokenCase{"missing_field", [](nlohmann::json& c, std::vector<TensorData>&) { c.erase("num_hidden_layers"); },
                   "num_hidden_layers"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qm::llm
