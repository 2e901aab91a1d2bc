// The engine against values that the original PyTorch implementation computed for a small random checkpoint.
#include "ForcedTilesEnvironment.h"
#include "RelativeRms.h"
#include "common/Half.h"
#include "whisper/LogMel.h"
#include "whisper/Recognizer.h"
#include "whisper/TiktokenConverter.h"
#include "whisper/WhisperModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <unistd.h>

namespace {

const auto* forcedTiles = testing::AddGlobalTestEnvironment(new ForcedTilesEnvironment);

const std::filesystem::path fixtures = std::filesystem::path(QUILLMIC_SHARED_FIXTURES) / "whisper";
const std::filesystem::path referenceModel = fixtures / "reference-tiny80";
const std::filesystem::path reference = referenceModel / "reference";

std::vector<float> readF32(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// max |a - b| / max |b|: a normalised error that does not blow up at values near zero.
double normalisedError(std::span<const float> got, std::span<const float> want) {
    EXPECT_EQ(got.size(), want.size());
    double worst = 0, scale = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        worst = std::max(worst, double(std::abs(got[i] - want[i])));
        scale = std::max(scale, double(std::abs(want[i])));
    }
    return worst / scale;
}

} // namespace

TEST(WhisperReference, MelFilterBanksMatch) {
    for (int bands : {80, 128}) {
        const auto want = readF32(fixtures / ("mel_" + std::to_string(bands) + ".f32"));
        EXPECT_LT(normalisedError(qm::whisper::melFilterBank(bands), want), 1e-5) << bands;
    }
}

TEST(WhisperReference, LogMelEncoderAndLogitsMatch) {
    qm::ThreadPool pool(2);
    const auto audio = readF32(reference / "audio.f32");
    const auto mel = qm::whisper::logMelSpectrogram(audio, 80, pool);
    const auto window = qm::whisper::melWindow(mel, 0);
    const auto wantMel = readF32(reference / "mel.f32");
    // Spectrogram values lie in about [-1, 2]; float32 FFTs differ by ~1e-5 there.
    EXPECT_LT(normalisedError(window, wantMel), 2e-4);

    const auto model = qm::whisper::WhisperModel::load(referenceModel, qm::GemmPrecision::F32);
    const auto encoded = model->encode(wantMel, pool);
    EXPECT_LT(normalisedError(encoded, readF32(reference / "encoder.f32")), 1e-4);

    std::ifstream in(reference / "reference.json");
    const auto json = nlohmann::json::parse(in);
    const auto tokens = json["logits_tokens"].get<std::vector<int32_t>>();
    qm::whisper::DecoderState state(*model, readF32(reference / "encoder.f32"), pool);
    const auto logits = state.forward(tokens, true);
    EXPECT_LT(normalisedError(logits, readF32(reference / "logits.f32")), 1e-4);

    // Token by token through the cache gives the same last row.
    qm::whisper::DecoderState stepwise(*model, readF32(reference / "encoder.f32"), pool);
    std::vector<float> last;
    for (int32_t t : tokens) {
        last = stepwise.forward(std::span(&t, 1));
    }
    const size_t vocab = 51865;
    EXPECT_LT(normalisedError(last, std::span(logits).subspan((tokens.size() - 1) * vocab)), 1e-5);
}

// This checkpoint's weights are uniform in [-1, 1], a gain of about 4.6 per projection, so its attention is
// sharply peaked and it amplifies any rounding: the float32 encoder moves by 2.4 % (root-mean-square) when
// only its input spectrogram is rounded to bfloat16's precision, and its greedy tokens change from the
// second on. Bfloat16 products are held to that measured sensitivity: at most twice the encoder's own
// response to one bfloat16 rounding of its input (3.9 % against 2.4 % measured), not to a fixed figure
// that a real model (RandomModels.Bf16ProductsKeepTheFloat32Tokens) meets ten times over.
TEST(WhisperReference, Bf16EncoderWithinTheCheckpointsOwnRoundingSensitivity) {
    if (!qm::gemmPrecisionSupported(qm::GemmPrecision::Bf16)) {
        GTEST_SKIP() << "this CPU has no bfloat16 products";
    }
    qm::ThreadPool pool(2);
    const auto mel = readF32(reference / "mel.f32");
    const auto exact = qm::whisper::WhisperModel::load(referenceModel, qm::GemmPrecision::F32);
    const auto want = exact->encode(mel, pool);
    std::vector<float> roundedMel(mel.size());
    for (size_t i = 0; i < mel.size(); ++i) {
        roundedMel[i] = qm::bf16ToFloat(qm::floatToBf16(mel[i]));
    }
    const double sensitivity = relativeRms(exact->encode(roundedMel, pool), want);
    const auto rounded = qm::whisper::WhisperModel::load(referenceModel, qm::GemmPrecision::Bf16);
    const double error = relativeRms(rounded->encode(mel, pool), want);
    RecordProperty("sensitivity", std::to_string(sensitivity));
    RecordProperty("bf16_error", std::to_string(error));
    EXPECT_GT(sensitivity, 1e-3);
    EXPECT_LT(error, 2 * sensitivity);
    EXPECT_GT(error, sensitivity / 10) << "the bfloat16 path did not run";
}

namespace {

std::filesystem::path referenceTokenizerFile() {
    static const auto file = [] {
        const auto path = std::filesystem::temp_directory_path() / ("qm-ref-tokenizer-" + std::to_string(getpid()));
        std::ofstream(path) << qm::whisper::tokenizerJsonFromTiktoken(fixtures / "multilingual.tiktoken",
                                                                      fixtures / "special_tokens_99_languages.txt");
        return path;
    }();
    return file;
}

struct TokenizerFileCleanup : testing::Environment {
    void TearDown() override { std::filesystem::remove(referenceTokenizerFile()); }
};
const auto* cleanup = testing::AddGlobalTestEnvironment(new TokenizerFileCleanup);

} // namespace

TEST(WhisperReference, GreedyDecodeAndLanguageDetectionMatch) {
    std::ifstream in(reference / "reference.json");
    const auto json = nlohmann::json::parse(in);
    const auto& greedy = json["greedy"];

    qm::whisper::LoadOptions load;
    load.tokenizerFile = referenceTokenizerFile();
    load.threads = 2;
    load.windowPrecision = qm::GemmPrecision::F32;
    auto recognizer = qm::whisper::Recognizer::load(referenceModel, load);
    const auto audio = readF32(reference / "audio.f32");

    const auto languages = recognizer->detectLanguage(audio);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(languages[i].first, json["language_top5"][i][0].get<std::string>());
        EXPECT_NEAR(languages[i].second, json["language_top5"][i][1].get<float>(), 1e-3);
    }

    qm::whisper::DecodingOptions options;
    options.language = "en";
    options.withoutTimestamps = true;
    options.skipSpecialTokens = true;
    options.sampleLength = 48;
    options.temperatureFallbackCount = 0;
    options.noSpeechThreshold.reset(); // keep the window whatever its numbers
    const auto results = recognizer->transcribe(audio, options);
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.tokens, greedy["tokens"].get<std::vector<int32_t>>());
    EXPECT_EQ(r.text, greedy["text"].get<std::string>());
    EXPECT_NEAR(r.avgLogProb, greedy["avg_logprob"].get<float>(), 1e-3);
    EXPECT_NEAR(r.noSpeechProb, greedy["no_speech_prob"].get<float>(), 1e-6);
    EXPECT_NEAR(r.compressionRatio, greedy["compression_ratio"].get<float>(), 1e-6);
    EXPECT_EQ(r.temperature, 0.0f);
    EXPECT_EQ(r.language, "en");
    EXPECT_NEAR(r.end, 85663 / 160 / 100.0, 1e-9);

    // Detection picks the reference's most likely language when no language is given.
    options.language.reset();
    options.detectLanguage = true;
    options.sampleLength = 2;
    EXPECT_EQ(recognizer->transcribe(audio, options).at(0).language, "tt");
}
