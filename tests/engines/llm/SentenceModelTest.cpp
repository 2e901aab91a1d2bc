// The crafted sentence model through the real runtime: its answer to any prompt is its sentence, at the
// application's own sampling settings.

#include "SentenceModel.h"
#include "llm/Model.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
    const fs::path folder =
        fs::temp_directory_path() / ("quillmic-sentence-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    return folder;
}

GenerationParams appParams(int maxTokens) {
    GenerationParams params;
    params.maxTokens = maxTokens;
    params.temperature = 0.6f;
    params.topP = 1.0f;
    return params;
}

TEST(SentenceModel, AnswersEveryPromptWithItsSentence) {
    const fs::path folder = freshFolder("plain");
    test::writeSentenceModel(folder);
    const auto model = Model::load(folder, 2);
    for (const std::string prompt : {"Hello from Quillmic.", "Привет, мир", "x"}) {
        std::string streamed;
        const GenerationResult result =
            model->generate(model->renderChat(prompt), appParams(128), [&](std::string_view chunk) {
                streamed += chunk;
                return true;
            });
        EXPECT_EQ(result.text, "Hello from Quillmic, nicely formatted.") << prompt;
        EXPECT_EQ(streamed, result.text);
        EXPECT_EQ(result.stop, GenerationResult::Stop::EndOfSequence);
    }
    fs::remove_all(folder);
}

TEST(SentenceModel, LongPromptVariantWritesTheMessageRepeatedly) {
    const fs::path folder = freshFolder("long");
    test::SentenceModelSpec spec;
    spec.sentence = "Again and again.";
    spec.promptRepeats = 3;
    test::writeSentenceModel(folder, spec);
    const auto model = Model::load(folder, 2);
    const std::string prompt = model->renderChat("abc");
    EXPECT_NE(prompt.find("abcabcabc"), std::string::npos);
    const GenerationResult result = model->generate(prompt, appParams(128));
    EXPECT_EQ(result.text, "Again and again.");
    EXPECT_EQ(result.stop, GenerationResult::Stop::EndOfSequence);
    fs::remove_all(folder);
}

} // namespace
} // namespace qm::llm
