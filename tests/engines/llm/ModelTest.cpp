#include "llm/Model.h"
#include "FixtureModel.h"
#include "ReferenceDecoder.h"
#include "common/FormatError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("quillmic-model-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    return folder;
}

test::FixtureSpec phiSpec() {
    test::FixtureSpec s;
    s.phi3 = true;
    s.groupSize = 32;
    s.floatType = DType::F16;
    s.seed = 5;
    return s;
}

struct ModelCase {
    const char* name;
    test::FixtureSpec spec;
    std::vector<std::string> eos; // the end-of-sequence tokens the model's files name together
};

class ModelGeneration : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        folder = freshFolder(GetParam().name);
        test::writeFixtureModel(folder, GetParam().spec);
        model = Model::load(folder, 2);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::unique_ptr<Model> model;
};

TEST_P(ModelGeneration, GreedyGenerationMatchesTheReferenceTokenForToken) {
    const std::string prompt = model->renderChat("Hello world, this is a test.");
    const std::vector<int32_t> ids = model->encode(prompt);
    GenerationParams params;
    params.temperature = 0.0f;
    params.maxTokens = 16;
    params.prefillStepSize = 7; // several prefill steps on a short prompt
    std::string streamed;
    const GenerationResult result = model->generate(prompt, params, [&](std::string_view chunk) {
        streamed += chunk;
        return true;
    });

    test::ReferenceDecoder reference(folder);
    std::vector<int32_t> expected =
        reference.greedy(ids, params.maxTokens, model->eosTokenIds(), model->tokenizer().vocabSize());
    const bool stoppedAtEos = expected.size() < static_cast<size_t>(params.maxTokens) ||
                              std::count(model->eosTokenIds().begin(), model->eosTokenIds().end(), expected.back());
    if (stoppedAtEos) {
        expected.pop_back();
    }
    EXPECT_EQ(result.tokens, expected);
    EXPECT_EQ(result.stop, stoppedAtEos ? GenerationResult::Stop::EndOfSequence : GenerationResult::Stop::TokenLimit);
    EXPECT_EQ(result.promptTokens, static_cast<int64_t>(ids.size()));
    EXPECT_EQ(streamed, result.text);
    EXPECT_EQ(result.text, model->tokenizer().decode(result.tokens, true));
}

TEST_P(ModelGeneration, EndOfSequenceIdsComeFromAllTheModelFiles) {
    std::vector<int32_t> expected;
    for (const std::string& token : GetParam().eos) {
        expected.push_back(*model->tokenizer().idOf(token));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(model->eosTokenIds(), expected);
}

TEST_P(ModelGeneration, CancellingStopsAtTheChunkThatAskedAndSamplingFollowsTheSeed) {
    GenerationParams params;
    params.temperature = 1.5f;
    params.maxTokens = 40;
    params.seed = 11;
    const std::string prompt = model->renderChat("Say something");
    const GenerationResult whole = model->generate(prompt, params);
    const GenerationResult again = model->generate(prompt, params);
    EXPECT_EQ(whole.tokens, again.tokens);
    ASSERT_GE(whole.text.size(), 2u) << "fixture produced too little text to cancel in the middle";

    std::vector<std::string> chunks;
    const GenerationResult cancelled = model->generate(prompt, params, [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        return chunks.size() < 2;
    });
    EXPECT_EQ(cancelled.stop, GenerationResult::Stop::Cancelled);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(cancelled.text, chunks[0] + chunks[1]);
    EXPECT_TRUE(whole.text.starts_with(cancelled.text));
}

TEST_P(ModelGeneration, AStopRequestEndsTheGenerationBeforeItsNextStep) {
    GenerationParams params;
    params.temperature = 1.5f;
    params.maxTokens = 40;
    params.seed = 11;
    params.prefillStepSize = 7;
    const std::string prompt = model->renderChat("Say something");
    std::stop_source stop;
    std::vector<std::string> chunks;
    const GenerationResult stopped = model->generate(
        prompt, params,
        [&](std::string_view chunk) {
            chunks.emplace_back(chunk);
            stop.request_stop(); // from elsewhere; the chunk itself does not ask to end
            return true;
        },
        stop.get_token());
    EXPECT_EQ(stopped.stop, GenerationResult::Stop::Cancelled);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(stopped.text, chunks[0]);

    // Requested before the start: not even the prompt is run.
    const GenerationResult never = model->generate(prompt, params, {}, stop.get_token());
    EXPECT_EQ(never.stop, GenerationResult::Stop::Cancelled);
    EXPECT_TRUE(never.tokens.empty());
    EXPECT_TRUE(never.text.empty());
}

TEST_P(ModelGeneration, TokenLimitBoundsTheGeneration) {
    GenerationParams params;
    params.temperature = 0.0f;
    params.maxTokens = 3;
    const GenerationResult result = model->generate(model->renderChat("Hi"), params);
    EXPECT_LE(result.tokens.size(), 3u);
    if (result.stop == GenerationResult::Stop::TokenLimit) {
        EXPECT_EQ(result.tokens.size(), 3u);
    }
    params.maxTokens = 0;
    EXPECT_TRUE(model->generate(model->renderChat("Hi"), params).tokens.empty());
}

TEST_P(ModelGeneration, APromptOpeningLikeTheLastOnePrefillsOnlyWhatDiffers) {
    GenerationParams params;
    params.temperature = 0.0f;
    params.maxTokens = 8;
    model->generate(model->renderChat("Tidy up: the first dictation"), params);
    const std::string prompt = model->renderChat("Tidy up: another one");
    const GenerationResult cached = model->generate(prompt, params);
    EXPECT_GT(cached.cachedPromptTokens, 0);
    const GenerationResult fresh = Model::load(folder, 2)->generate(prompt, params);
    EXPECT_EQ(fresh.cachedPromptTokens, 0);
    EXPECT_EQ(cached.tokens, fresh.tokens);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModelGeneration,
                         ::testing::Values(ModelCase{"qwen2", test::FixtureSpec{}, {"<|endoftext|>", "<|im_end|>"}},
                                           ModelCase{"phi3", phiSpec(), {"<|endoftext|>", "<|assistant|>", "<|end|>"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelLoad, MissingOrBrokenFilesAreFormatErrors) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> breakIt;
        const char* message;
    };
    const Case cases[] = {
        {"no tokenizer", [](const fs::path& f) { fs::remove(f / "tokenizer.json"); }, "tokenizer.json"},
        {"no config", [](const fs::path& f) { fs::remove(f / "config.json"); }, "config.json"},
        {"no weights", [](const fs::path& f) { fs::remove(f / "model.safetensors"); }, "safetensors"},
        {"truncated weights", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", 4096); }, ""},
        {"malformed tokenizer", [](const fs::path& f) { std::ofstream(f / "tokenizer.json") << "{\"model\": ["; },
         "tokenizer"},
        {"no chat template",
         [](const fs::path& f) { std::ofstream(f / "tokenizer_config.json") << R"({"eos_token": "<|im_end|>"})"; },
         "chat_template"},
        {"broken chat template",
         [](const fs::path& f) {
             std::ofstream(f / "tokenizer_config.json") << R"({"chat_template": "{% if x %}never closed"})";
         },
         "chat template"},
    };
    for (const Case& c : cases) {
        const fs::path folder = freshFolder("broken");
        test::writeFixtureModel(folder, {});
        c.breakIt(folder);
        try {
            Model::load(folder);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        fs::remove_all(folder);
    }
    EXPECT_THROW(Model::load(freshFolder("absent")), FormatError);
}

} // namespace
} // namespace qm::llm
