#include "llm/PromptCache.h"
#include "FixtureModel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

struct LoadedDecoder {
    fs::path folder;
    Checkpoint checkpoint;
    ThreadPool pool{3};
    std::unique_ptr<Decoder> decoder;

    LoadedDecoder(const std::string& name, const test::FixtureSpec& spec)
        : folder(write(name, spec)), checkpoint(Checkpoint::open(folder)) {
        std::ifstream in(folder / "config.json");
        ModelConfig config = ModelConfig::fromJson(nlohmann::json::parse(in));
        DecoderWeights weights = DecoderWeights::load(checkpoint, config);
        decoder = std::make_unique<Decoder>(std::move(config), std::move(weights), pool);
    }
    ~LoadedDecoder() { fs::remove_all(folder); }

    static fs::path write(const std::string& name, const test::FixtureSpec& spec) {
        const fs::path f =
            fs::temp_directory_path() / ("quillmic-prompt-cache-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(f);
        test::writeFixtureModel(f, spec);
        return f;
    }

    // What a generation without any cache computes.
    std::vector<float> fresh(const std::vector<int32_t>& prompt, size_t step) const {
        KvCache cache = decoder->newCache();
        std::vector<float> logits;
        for (size_t offset = 0; offset < prompt.size(); offset += step) {
            logits = decoder->forward(std::span(prompt).subspan(offset, std::min(step, prompt.size() - offset)), cache);
        }
        return logits;
    }
};

std::vector<int32_t> tokens(std::initializer_list<int32_t> ids) {
    return ids;
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case runs `first`, then `second` through the same cache, and compares the second's logits bit for bit with
// a fresh prefill.
struct Case {
    const char* name;
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    int64_t reused;
};

class PromptCacheReuse : public ::testing::TestWithParam<Case> {};

TEST_P(PromptCacheReuse, LogitsAreThoseOfAFreshPrefill) {
    static LoadedDecoder qwen("qwen", {});
    const Case& c = GetParam();
    const size_t step = 4; // several chunks, boundaries falling inside the shared prefix
    PromptCache cache;
    ASSERT_EQ(cache.prefill(*qwen.decoder, c.first, step), qwen.fresh(c.first, step));
    EXPECT_EQ(cache.reusedTokens(), 0);
    EXPECT_EQ(cache.prefill(*qwen.decoder, c.second, step), qwen.fresh(c.second, step));
    EXPECT_EQ(cache.reusedTokens(), c.reused);
    EXPECT_EQ(cache.length(), static_cast<int64_t>(c.second.size()));
}

const std::vector<int32_t> prefix = {5, 77, 140, 3, 260, 12, 99, 201, 45};

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptCacheReuse,
    ::testing::Values(Case{"shared_prefix", concat(prefix, {8, 9, 10}), concat(prefix, {30, 31}), 9},
                      Case{"diverging_at_once", concat(prefix, {8}), tokens({6, 77, 140}), 0},
                      Case{"prefix_of_the_previous", concat(prefix, {8, 9, 10}), tokens({5, 77, 140, 3}), 3},
                      Case{"same_prompt_again", prefix, prefix, 8},
                      Case{"longer_than_the_previous", prefix, concat(prefix, {1, 2, 3, 4, 5}), 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoded tokens join the cached sequence, so the next prompt can reuse them too.
TEST(PromptCache, ReusesDecodedTokensAndDropsAnotherDecodersKeys) {
    LoadedDecoder a("a", {});
    test::FixtureSpec other;
    other.seed = 9;
    LoadedDecoder b("b", other);
    PromptCache cache;
    cache.prefill(*a.decoder, prefix, 512);
    cache.append(*a.decoder, 17);
    cache.append(*a.decoder, 18);
    const std::vector<int32_t> next = concat(prefix, {17, 18, 19, 20});
    EXPECT_EQ(cache.prefill(*a.decoder, next, 512), a.fresh(next, 512));
    EXPECT_EQ(cache.reusedTokens(), 11);

    // The same tokens on a switched model: nothing of the first model's keys may survive.
    EXPECT_EQ(cache.prefill(*b.decoder, next, 512), b.fresh(next, 512));
    EXPECT_EQ(cache.reusedTokens(), 0);
    EXPECT_THROW(cache.append(*a.decoder, 3), std::logic_error);
}

// Keys stored past Phi-3's trained length carry the long-context rotation; a fresh prefill of a shorter prompt
// would use the short one, so such a cache is not reused.
TEST(PromptCache, PhiKeysAreReusedOnlyWhileTheRotationCannotDiffer) {
    test::FixtureSpec spec;
    spec.phi3 = true;
    spec.groupSize = 32;
    spec.floatType = DType::F16;
    spec.originalMaxPositions = 16;
    LoadedDecoder phi("phi", spec);
    std::vector<int32_t> shortPrompt(12);
    std::iota(shortPrompt.begin(), shortPrompt.end(), 3);
    std::vector<int32_t> longPrompt = concat(shortPrompt, {40, 41, 42, 43, 44, 45, 46});

    PromptCache cache;
    cache.prefill(*phi.decoder, shortPrompt, 512);
    EXPECT_EQ(cache.prefill(*phi.decoder, concat(shortPrompt, {50}), 512), phi.fresh(concat(shortPrompt, {50}), 512));
    EXPECT_EQ(cache.reusedTokens(), 12);
    EXPECT_EQ(cache.prefill(*phi.decoder, longPrompt, 512), phi.fresh(longPrompt, 512));
    EXPECT_EQ(cache.reusedTokens(), 0);
    EXPECT_EQ(cache.prefill(*phi.decoder, shortPrompt, 512), phi.fresh(shortPrompt, 512));
    EXPECT_EQ(cache.reusedTokens(), 0);
}

TEST(PromptCache, AFailedPrefillLeavesAnEmptyCache) {
    LoadedDecoder a("fail", {});
    PromptCache cache;
    cache.prefill(*a.decoder, prefix, 512);
    const std::vector<int32_t> bad = concat(prefix, {a.decoder->config().vocabSize});
    EXPECT_THROW(cache.prefill(*a.decoder, bad, 512), std::out_of_range);
    EXPECT_EQ(cache.length(), 0);
    EXPECT_EQ(cache.prefill(*a.decoder, prefix, 512), a.fresh(prefix, 512));
}

} // namespace
} // namespace qm::llm
