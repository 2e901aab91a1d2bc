#include "FixtureModel.h"
#include "common/StreamingDetokenizer.h"
#include "common/Tokenizer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const Tokenizer& qwen() {
    static const Tokenizer t = Tokenizer::fromJson(llm::test::qwenTokenizerJson());
    return t;
}

const Tokenizer& phi() {
    static const Tokenizer t = Tokenizer::fromJson(llm::test::phiTokenizerJson());
    return t;
}

const char* const texts[] = {
    "Hello world, the weather is nice.",
    "Привет, мир! Как дела?",
    "Party 🎉🎉 with emoji 👩‍👩‍👧 and tabs\tand\nnew lines",
    "  leading and trailing spaces  ",
};

TEST(LlmTokenizer, RoundTripsEnglishRussianAndEmoji) {
    for (const Tokenizer* tokenizer : {&qwen(), &phi()}) {
        for (const char* text : texts) {
            const std::vector<int32_t> ids = tokenizer->encode(text);
            EXPECT_EQ(tokenizer->decode(ids), text) << text;
        }
    }
}

TEST(LlmTokenizer, PhiUsesMetaspacePiecesAndByteFallback) {
    const Tokenizer& t = phi();
    EXPECT_EQ(t.encode("Hello World"), (std::vector<int32_t>{*t.idOf("▁Hello"), *t.idOf("▁World")}));
    // "ж" is not in the vocabulary: its two UTF-8 bytes become byte tokens.
    EXPECT_EQ(t.encode("ж"), (std::vector<int32_t>{*t.idOf("▁"), *t.idOf("<0xD0>"), *t.idOf("<0xB6>")}));
    EXPECT_EQ(t.tokenBytes(*t.idOf("▁Hello")), " Hello");
    EXPECT_TRUE(t.stripsLeadingSpace());
    EXPECT_FALSE(qwen().stripsLeadingSpace());
}

TEST(LlmTokenizer, SpecialTokensMatchAndRightStrippingOnesTakeTheFollowingWhiteSpace) {
    const Tokenizer& p = phi();
    EXPECT_EQ(p.encode("<|user|>\nHi<|end|>\n<|assistant|>\n"),
              (std::vector<int32_t>{*p.idOf("<|user|>"), *p.idOf("▁H"), *p.idOf("i"), *p.idOf("<|end|>"),
                                    *p.idOf("<|assistant|>")}));
    const Tokenizer& q = qwen();
    const std::vector<int32_t> ids = q.encode("<|im_start|>user\nHello<|im_end|>\n");
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids.front(), *q.idOf("<|im_start|>"));
    EXPECT_EQ(q.decode(ids), "<|im_start|>user\nHello<|im_end|>\n");
    EXPECT_EQ(q.decode(ids, true), "user\nHello\n");
}

TEST(StreamingDetokenizer, NeverSplitsACharacterAndAddsUpToTheDecodedText) {
    for (const Tokenizer* tokenizer : {&qwen(), &phi()}) {
        for (const char* text : texts) {
            const std::vector<int32_t> ids = tokenizer->encode(text);
            StreamingDetokenizer detokenizer(*tokenizer, true, tokenizer->stripsLeadingSpace());
            std::string streamed;
            for (int32_t id : ids) {
                const std::string chunk = detokenizer.add(id);
                EXPECT_EQ(StreamingDetokenizer::completePrefix(chunk), chunk.size()) << text;
                streamed += chunk;
            }
            streamed += detokenizer.finish();
            EXPECT_EQ(streamed, text);
        }
    }
}

TEST(StreamingDetokenizer, HoldsBackIncompleteCharactersAndReplacesOnesLeftAtTheEnd) {
    EXPECT_EQ(StreamingDetokenizer::completePrefix("ab\xD0"), 2u);
    EXPECT_EQ(StreamingDetokenizer::completePrefix("ab\xF0\x9F\x8E"), 2u);
    EXPECT_EQ(StreamingDetokenizer::completePrefix("ab\xF0\x9F\x8E\x89"), 6u);
    EXPECT_EQ(StreamingDetokenizer::completePrefix("\x80\x80"), 2u); // stray continuation bytes never complete

    const Tokenizer& t = qwen();
    StreamingDetokenizer detokenizer(t);
    const std::vector<int32_t> emoji = t.encode("🎉"); // four byte tokens in this small vocabulary
    ASSERT_EQ(emoji.size(), 4u);
    EXPECT_EQ(detokenizer.add(emoji[0]), "");
    EXPECT_EQ(detokenizer.add(emoji[1]), "");
    EXPECT_EQ(detokenizer.finish(), "\xEF\xBF\xBD");
    EXPECT_EQ(detokenizer.add(*t.idOf("<|im_end|>")), ""); // special tokens carry no text
}

} // namespace
} // namespace qm
