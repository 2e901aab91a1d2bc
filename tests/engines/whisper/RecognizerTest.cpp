// The Recognizer end to end on generated model folders in the real formats.
#include "whisper/Recognizer.h"
#include "ForcedTilesEnvironment.h"
#include "RelativeRms.h"
#include "common/FormatError.h"
#include "whisper/LogMel.h"
#include "whisper/TiktokenConverter.h"
#include "whisper/WindowDecoder.h"
#include "whisper/tools/FixtureWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::whisper::DecodingOptions;
using qm::whisper::Recognizer;

namespace {

const auto* forcedTiles = testing::AddGlobalTestEnvironment(new ForcedTilesEnvironment);

const fs::path sharedWhisper = fs::path(QUILLMIC_SHARED_FIXTURES) / "whisper";

fs::path testRoot() {
    static const fs::path root = [] {
        auto p = fs::temp_directory_path() / ("qm-whisper-test-" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return root;
}

struct Cleanup : testing::Environment {
    void TearDown() override { fs::remove_all(testRoot()); }
};
const auto* cleanup = testing::AddGlobalTestEnvironment(new Cleanup);

const fs::path& craftedFolder() {
    static const fs::path folder = [] {
        auto f = testRoot() / "crafted";
        qm::whisper::writeCraftedModel(f);
        return f;
    }();
    return folder;
}

Recognizer& crafted() {
    static auto recognizer = [] {
        qm::whisper::LoadOptions load;
        load.prewarm = true;
        load.threads = 2;
        return Recognizer::load(craftedFolder(), load);
    }();
    return *recognizer;
}

// The options the dictation service decodes with.
DecodingOptions serviceOptions() {
    DecodingOptions o;
    o.detectLanguage = true;
    o.temperature = 0;
    o.temperatureIncrementOnFallback = 0.2f;
    o.temperatureFallbackCount = 3;
    o.sampleLength = Recognizer::maxTokenContext;
    o.topK = 5;
    o.usePrefillPrompt = true;
    o.skipSpecialTokens = true;
    o.withoutTimestamps = true;
    o.suppressBlank = false;
    o.compressionRatioThreshold = 2.4f;
    o.logProbThreshold = -1.0f;
    o.firstTokenLogProbThreshold = -1.5f;
    o.noSpeechThreshold = 0.6f;
    return o;
}

std::vector<float> tone(double seconds, double rms, double hz = 440) {
    std::vector<float> s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = float(rms * std::sqrt(2.0) * std::sin(2 * M_PI * hz * double(i) / 16000));
    }
    return s;
}

std::vector<float> noise(double seconds, double rms, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0, float(rms));
    std::vector<float> s(size_t(seconds * 16000));
    for (auto& v : s) {
        v = normal(rng);
    }
    return s;
}

std::string joined(const std::vector<qm::whisper::TranscriptionResult>& results) {
    std::string text;
    for (const auto& r : results) {
        text += (text.empty() ? "" : " ") + r.text;
    }
    return text;
}

} // namespace

TEST(CraftedModel, TranscribesAnySoundToItsSentence) {
    auto& r = crafted();
    EXPECT_EQ(r.specialTokenBegin(), 50257);
    EXPECT_EQ(r.modelFolder(), craftedFolder());
    struct Case {
        const char* name;
        std::vector<float> samples;
        size_t windows;
    };
    std::vector<float> withGaps = tone(65, 0.1, 300);
    for (size_t i = 0; i < withGaps.size(); ++i) {
        withGaps[i] *= (i / 8000) % 2 ? 1.0f : 0.0f;
    }
    const Case cases[] = {
        {"half a second of a quiet tone", tone(0.5, 0.01), 1},
        {"loud noise", noise(3, 0.3), 1},
        {"low tone", tone(2, 0.05, 120), 1},
        {"65 s with pauses", withGaps, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = r.transcribe(c.samples, serviceOptions());
        ASSERT_EQ(results.size(), c.windows);
        for (const auto& result : results) {
            EXPECT_EQ(result.text, "Hello from Quillmic.");
            EXPECT_EQ(result.fallbacks, 0);
            EXPECT_EQ(result.temperature, 0.0f);
            EXPECT_EQ(result.language, "en"); // detected
            EXPECT_LT(result.noSpeechProb, 0.01f);
            EXPECT_GT(result.avgLogProb, -0.1f);
        }
        EXPECT_DOUBLE_EQ(results.back().end, double(c.samples.size() / 160) / 100.0);
    }
}

TEST(CraftedModel, PromptLanguageAndSpecialTokenOptions) {
    auto& r = crafted();
    const auto audio = tone(1, 0.05);
    auto o = serviceOptions();
    for (int32_t id : r.tokenizer()->encode(" Quillmic, Kubernetes, Anthropic")) {
        o.promptTokens.push_back(id);
    }
    EXPECT_EQ(joined(r.transcribe(audio, o)), "Hello from Quillmic.");

    o.language = "de";
    o.detectLanguage = false;
    const auto german = r.transcribe(audio, o);
    ASSERT_EQ(german.size(), 1u);
    EXPECT_EQ(german[0].language, "de");
    EXPECT_EQ(german[0].text, "Hello from Quillmic.");

    o.skipSpecialTokens = false;
    o.sampleLength = 3;
    EXPECT_EQ(joined(r.transcribe(audio, o)), "Hello from Qu");
    o.language = "xx";
    EXPECT_THROW(r.transcribe(audio, o), std::invalid_argument);
}

TEST(CraftedModel, SilenceIsDroppedByTheNoSpeechRule) {
    auto& r = crafted();
    for (const auto& samples : {std::vector<float>(16000, 0.0f), noise(2, 1e-4)}) {
        EXPECT_TRUE(r.transcribe(samples, serviceOptions()).empty());
        // Without the rule the window is kept, and shows what the rule saw.
        auto o = serviceOptions();
        o.noSpeechThreshold.reset();
        o.temperatureFallbackCount = 0;
        o.sampleLength = 8;
        const auto kept = r.transcribe(samples, o);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_GT(kept[0].noSpeechProb, 0.99f);
        EXPECT_LT(kept[0].avgLogProb, -1.0f);
    }
}

TEST(CraftedModel, BadSamplesAndCancellation) {
    auto& r = crafted();
    EXPECT_THROW(r.transcribe({}, serviceOptions()), std::invalid_argument);
    auto samples = tone(1, 0.1);
    samples[100] = NAN;
    EXPECT_THROW(r.transcribe(samples, serviceOptions()), std::invalid_argument);
    samples[100] = INFINITY;
    EXPECT_THROW(r.transcribe(samples, serviceOptions()), std::invalid_argument);
    std::atomic<bool> cancel{true};
    EXPECT_THROW(r.transcribe(tone(1, 0.1), serviceOptions(), &cancel), qm::whisper::Cancelled);
    EXPECT_EQ(joined(r.transcribe(tone(1, 0.1), serviceOptions())), "Hello from Quillmic.");
}

namespace {

Recognizer& longTake() {
    static auto recognizer = [] {
        const auto folder = testRoot() / "long-take";
        qm::whisper::writeCraftedLongTakeModel(folder);
        qm::whisper::LoadOptions load;
        load.threads = 2;
        return Recognizer::load(folder, load);
    }();
    return *recognizer;
}

// 45 s: the low tone up to where the model ends its first sentence, a pause, then the high tone to the end.
std::vector<float> twoSentenceTake() {
    auto samples = tone(qm::whisper::longTakeFirstEnd, 0.05, qm::whisper::longTakeLowHz);
    samples.resize(size_t(qm::whisper::longTakeSecondStart * 16000), 0.0f);
    const auto second = tone(45 - qm::whisper::longTakeSecondStart, 0.05, qm::whisper::longTakeHighHz);
    samples.insert(samples.end(), second.begin(), second.end());
    return samples;
}

} // namespace

TEST(LongTake, CutWhereTheModelEndsASegmentSoNoWordIsLostOrDoubled) {
    auto& r = longTake();
    const auto take = twoSentenceTake();
    const int32_t timestampBegin = 50364;
    std::vector<int32_t> longPrompt;
    while (longPrompt.size() < 400) {
        for (int32_t id : r.tokenizer()->encode(" Quillmic, Kubernetes, Anthropic")) {
            longPrompt.push_back(id);
        }
    }
    struct Case {
        const char* name;
        bool withoutTimestamps;
        std::vector<int32_t> prompt;
    };
    const Case cases[] = {
        {"as the dictation service asks", true, {}},
        {"with timestamps asked for", false, {}},
        {"with a prompt longer than the decoder takes", true, longPrompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = serviceOptions();
        o.withoutTimestamps = c.withoutTimestamps;
        o.promptTokens = c.prompt;
        const auto results = r.transcribe(take, o);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].text, "Hello from Quillmic.");
        EXPECT_DOUBLE_EQ(results[0].start, 0.0);
        EXPECT_DOUBLE_EQ(results[0].end, qm::whisper::longTakeFirstEnd);
        EXPECT_EQ(results[1].text, "See you tomorrow!");
        EXPECT_DOUBLE_EQ(results[1].start, qm::whisper::longTakeFirstEnd);
        EXPECT_DOUBLE_EQ(results[1].end, 45.0);
        for (const auto& result : results) {
            EXPECT_EQ(result.fallbacks, 0);
            const bool hasTimestamp = std::any_of(result.tokens.begin(), result.tokens.end(),
                                                  [&](int32_t id) { return id >= timestampBegin; });
            EXPECT_EQ(hasTimestamp, !c.withoutTimestamps);
        }
        if (!c.withoutTimestamps) {
            // The first window's tokens end where its last complete segment closes.
            EXPECT_EQ(results[0].tokens.front(), timestampBegin);
            EXPECT_EQ(results[0].tokens.back(), timestampBegin + 1000);
        }
    }
    std::atomic<bool> cancel{true};
    EXPECT_THROW(r.transcribe(take, serviceOptions(), &cancel), qm::whisper::Cancelled);
}

TEST(Fallback, RepetitiveHypothesisIsDecodedAgainAtAHigherTemperature) {
    // The reference checkpoint loops on "ow" when it may sample 224 tokens: too compressible.
    const auto tokenizerFile = testRoot() / "reference-tokenizer.json";
    std::ofstream(tokenizerFile) << qm::whisper::tokenizerJsonFromTiktoken(
        sharedWhisper / "multilingual.tiktoken", sharedWhisper / "special_tokens_99_languages.txt");
    qm::whisper::LoadOptions load;
    load.threads = 2;
    load.tokenizerFile = tokenizerFile;
    // Its loop and what sampling makes of it are this checkpoint's float32 behaviour; it amplifies the
    // rounding of bfloat16 products too much to keep them (see WhisperReference).
    load.windowPrecision = qm::GemmPrecision::F32;
    auto r = Recognizer::load(sharedWhisper / "reference-tiny80", load);
    std::ifstream in(sharedWhisper / "reference-tiny80" / "reference" / "audio.f32", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> audio(bytes.size() / 4);
    std::memcpy(audio.data(), bytes.data(), audio.size() * 4);

    auto o = serviceOptions();
    o.language = "en";
    o.noSpeechThreshold.reset();
    o.logProbThreshold.reset();
    o.firstTokenLogProbThreshold.reset();
    o.temperatureFallbackCount = 0;
    const auto greedy = r->transcribe(audio, o);
    ASSERT_EQ(greedy.size(), 1u);
    EXPECT_GT(greedy[0].compressionRatio, 2.4f);

    o.temperatureFallbackCount = 3;
    const auto result = r->transcribe(audio, o);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_GE(result[0].fallbacks, 1);
    EXPECT_FLOAT_EQ(result[0].temperature, 0.2f * float(result[0].fallbacks));
    EXPECT_NE(result[0].tokens, greedy[0].tokens);
}

TEST(Fallback, Rules) {
    struct Case {
        const char* name;
        float compression, avgLogProb, firstLogProb, noSpeech;
        bool fallback, silence;
    };
    const Case cases[] = {
        {"confident speech", 1.5f, -0.3f, -0.2f, 0.01f, false, false},
        {"too repetitive", 2.5f, -0.3f, -0.2f, 0.01f, true, false},
        {"unsure", 1.5f, -1.2f, -0.2f, 0.01f, true, false},
        {"unsure first token", 1.5f, -0.3f, -1.6f, 0.01f, true, false},
        {"silent and unsure: no retry, dropped", 1.5f, -1.2f, -0.2f, 0.7f, false, true},
        {"silent but confident: kept", 1.5f, -0.5f, -0.2f, 0.7f, false, false},
        {"thresholds are strict", 2.4f, -1.0f, -1.5f, 0.6f, false, false},
    };
    const auto o = serviceOptions();
    for (const auto& c : cases) {
        qm::whisper::Attempt a;
        a.compressionRatio = c.compression;
        a.avgLogProb = c.avgLogProb;
        a.firstTokenLogProb = c.firstLogProb;
        a.noSpeechProb = c.noSpeech;
        EXPECT_EQ(qm::whisper::needsFallback(a, o), c.fallback) << c.name;
        EXPECT_EQ(qm::whisper::isSilence(a, o), c.silence) << c.name;
    }
    DecodingOptions off;
    off.compressionRatioThreshold.reset();
    off.logProbThreshold.reset();
    off.noSpeechThreshold.reset();
    qm::whisper::Attempt bad;
    bad.compressionRatio = 9;
    bad.avgLogProb = -9;
    bad.noSpeechProb = 1;
    EXPECT_FALSE(qm::whisper::needsFallback(bad, off));
    EXPECT_FALSE(qm::whisper::isSilence(bad, off));
}

TEST(RandomModels, LoadAndDecodeForBothSpectrogramSizesAndDtypes) {
    struct Case {
        int mels;
        qm::DType dtype;
        int32_t noTimestamps;
    };
    for (const Case c : {Case{80, qm::DType::F32, 50363}, Case{128, qm::DType::F16, 50364}}) {
        SCOPED_TRACE(c.mels);
        const auto folder = testRoot() / ("random" + std::to_string(c.mels));
        qm::whisper::writeRandomModel(
            folder,
            {.melBands = c.mels, .encoderLayers = 1, .decoderLayers = 2, .width = 32, .heads = 2, .dtype = c.dtype});
        qm::whisper::LoadOptions load;
        load.threads = 2;
        auto r = Recognizer::load(folder, load);
        EXPECT_EQ(r->config().melBands, c.mels);
        EXPECT_EQ(r->tokenizer()->idOf("<|notimestamps|>"), c.noTimestamps);
        auto o = serviceOptions();
        o.noSpeechThreshold.reset();
        o.sampleLength = 6;
        const auto results = r->transcribe(noise(1, 0.1), o);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_LE(results[0].tokens.size(), 6u);
        for (int32_t id : results[0].tokens) {
            EXPECT_NE(id, 50257);              // the end of text is never part of the tokens
            EXPECT_NE(id, c.noTimestamps - 1); // <|nospeech|> is suppressed
            EXPECT_LT(id, r->config().vocabSize);
        }
    }
}

TEST(RandomModels, DamagedFoldersAreFormatErrors) {
    const auto good = testRoot() / "good";
    qm::whisper::writeRandomModel(good, {.encoderLayers = 1, .decoderLayers = 1, .width = 32, .heads = 2});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* fragment;
    };
    auto rewrite = [](const fs::path& file, const std::function<void(std::string&)>& edit) {
        std::ifstream in(file, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        in.close();
        edit(text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    const Case cases[] = {
        {"no safetensors", [](const fs::path& f) { fs::remove(f / "model.safetensors"); }, "no model.safetensors"},
        {"truncated safetensors",
         [](const fs::path& f) {
             fs::resize_file(f / "model.safetensors", fs::file_size(f / "model.safetensors") / 2);
         },
         "truncated"},
        {"wrong tensor shape",
         [&](const fs::path& f) {
             rewrite(f / "config.json", [](std::string& t) {
                 t.replace(t.find("\"decoder_ffn_dim\": 128"), 22, "\"decoder_ffn_dim\": 96");
             });
         },
         "expected [96, 32]"},
        {"missing tensor",
         [](const fs::path& f) {
             auto file = qm::SafetensorsFile::open(f / "model.safetensors");
             std::vector<qm::TensorData> kept;
             for (const auto& t : file.tensors()) {
                 if (t.name != "model.decoder.layer_norm.bias") {
                     const auto* p = static_cast<const uint8_t*>(t.data);
                     kept.push_back({t.name, t.dtype, t.shape, {p, p + t.byteSize}});
                 }
             }
             qm::writeSafetensors(f / "model.safetensors.tmp", kept);
             fs::rename(f / "model.safetensors.tmp", f / "model.safetensors");
         },
         "missing tensor model.decoder.layer_norm.bias"},
        {"malformed tokenizer.json",
         [&](const fs::path& f) { rewrite(f / "tokenizer.json", [](std::string& t) { t.resize(t.size() / 2); }); },
         "tokenizer.json"},
        {"no tokenizer.json", [](const fs::path& f) { fs::remove(f / "tokenizer.json"); }, "cannot open"},
        {"malformed config.json",
         [&](const fs::path& f) { rewrite(f / "config.json", [](std::string& t) { t = "{\"d_model\": "; }); },
         "config.json"},
        {"odd mel bands",
         [&](const fs::path& f) {
             rewrite(f / "config.json",
                     [](std::string& t) { t.replace(t.find("\"num_mel_bins\": 80"), 18, "\"num_mel_bins\": 81"); });
         },
         "num_mel_bins"},
        {"no folder", [](const fs::path& f) { fs::remove_all(f); }, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = testRoot() / "damaged";
        fs::remove_all(folder);
        fs::copy(good, folder);
        c.damage(folder);
        try {
            Recognizer::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const qm::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

// Bfloat16 products change the encoder's output by about bfloat16's rounding, and on models scaled as real
// ones (unit gain per layer) the decoder writes the very tokens of the float32 path. The bound: each operand
// rounded to an 8-bit significand errs by 2⁻⁸/√3 root-mean-square, so a product of random-sign terms by
// about 0.33 %; the residual stream sums the blocks' errors in quadrature: 0.4–0.5 % measured after 4–6
// layers here, about 1.3 % expected after the 32 of the large models; 2 % allowed.
TEST(RandomModels, Bf16ProductsKeepTheFloat32Tokens) {
    if (!qm::gemmPrecisionSupported(qm::GemmPrecision::Bf16)) {
        GTEST_SKIP() << "this CPU has no bfloat16 products";
    }
    struct Case {
        int mels, encoderLayers, width, heads;
        uint32_t seed;
    };
    for (const Case c : {Case{80, 4, 128, 4, 1}, Case{128, 6, 192, 6, 2}, Case{128, 4, 256, 4, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, seed " << c.seed);
        const auto folder = testRoot() / ("bf16-" + std::to_string(c.seed));
        qm::whisper::writeRandomModel(folder, {.melBands = c.mels,
                                               .encoderLayers = c.encoderLayers,
                                               .decoderLayers = 2,
                                               .width = c.width,
                                               .heads = c.heads,
                                               .seed = c.seed});
        qm::whisper::LoadOptions load;
        load.threads = 2;
        load.windowPrecision = qm::GemmPrecision::F32;
        auto exact = Recognizer::load(folder, load);
        load.windowPrecision = qm::GemmPrecision::Bf16;
        auto rounded = Recognizer::load(folder, load);
        ASSERT_EQ(rounded->model().windowPrecision(), qm::GemmPrecision::Bf16);

        const auto audio = noise(3, 0.1);
        qm::ThreadPool pool(2);
        const auto window = qm::whisper::melWindow(qm::whisper::logMelSpectrogram(audio, c.mels, pool), 0);
        const auto want = exact->model().encode(window, pool);
        const auto got = rounded->model().encode(window, pool);
        const double error = relativeRms(got, want);
        RecordProperty("encoder_rms_error_" + std::to_string(c.seed), std::to_string(error));
        EXPECT_LT(error, 0.02);
        EXPECT_GT(error, 1e-4) << "the bfloat16 path did not run";

        auto o = serviceOptions();
        o.noSpeechThreshold.reset();
        o.temperatureFallbackCount = 0;
        o.sampleLength = 24;
        o.suppressTokens = std::vector<int32_t>{50257};
        EXPECT_EQ(rounded->transcribe(audio, o).at(0).tokens, exact->transcribe(audio, o).at(0).tokens);
    }
}
