// The tokenizer.json normalizers: the published Qwen2.5 tokenizer against the reference encodings, and each step
// on a small byte-level file whose ids spell the normalised bytes.
#include "common/FormatError.h"
#include "common/Tokenizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

const std::filesystem::path qwenFolder = std::filesystem::path(QUILLMIC_SHARED_FIXTURES) / "llm/qwen2.5-tokenizer";

TEST(TokenizerNormalizer, QwenMatchesTheReferenceEncodings) {
    const auto tok = qm::Tokenizer::fromFile(qwenFolder / "tokenizer.json");
    std::ifstream in(qwenFolder / "encodings.json");
    const auto cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    bool sawDecomposed = false;
    for (const auto& c : cases) {
        const std::string text = c.at("text").get<std::string>();
        SCOPED_TRACE(text);
        EXPECT_EQ(tok.encode(text), c.at("ids").get<std::vector<int32_t>>());
        sawDecomposed = sawDecomposed || text.find("\xCC\x81") != std::string::npos; // U+0301
    }
    EXPECT_TRUE(sawDecomposed);
    // Composed and decomposed spellings are one text to the model.
    EXPECT_EQ(tok.encode("Caf\u00e9 \u00c5ngstr\u00f6m"), tok.encode("Cafe\u0301 A\u030angstro\u0308m"));
}

// Every byte is a token and nothing merges, so decoding the ids gives the normalised text back.
nlohmann::json byteTokenizer(const nlohmann::json& normalizer) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) {
        vocab[qm::Tokenizer::byteLevelSymbol(uint8_t(b))] = b;
    }
    return {{"added_tokens", {{{"id", 256}, {"content", "<|X|>"}, {"special", true}}}},
            {"normalizer", normalizer},
            {"pre_tokenizer", nullptr},
            {"decoder", {{"type", "ByteLevel"}}},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
}

std::string normalised(const nlohmann::json& normalizer, const std::string& text) {
    const auto tok = qm::Tokenizer::fromJson(byteTokenizer(normalizer).dump());
    return tok.decode(tok.encode(text));
}

TEST(TokenizerNormalizer, EachStep) {
    const auto type = [](const char* name) { return nlohmann::json{{"type", name}}; };
    const auto replace = [](const char* kind, const char* pattern, const char* content) {
        return nlohmann::json{{"type", "Replace"}, {"pattern", {{kind, pattern}}}, {"content", content}};
    };
    struct Case {
        const char* name;
        nlohmann::json normalizer;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"NFC composes", type("NFC"), "Cafe\u0301", "Caf\u00e9"},
        {"NFD decomposes", type("NFD"), "Caf\u00e9", "Cafe\u0301"},
        {"NFKC folds compatibility forms", type("NFKC"), "\ufb01ne \u2460 e\u0301", "fine 1 \u00e9"},
        {"NFKD", type("NFKD"), "\ufb01\u00e9", "fie\u0301"},
        {"Lowercase", type("Lowercase"), "\u00c0BC Stra\u00dfe \u0414\u0410", "\u00e0bc stra\u00dfe \u0434\u0430"},
        {"Strip both sides", {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}, " \t hi \u00a0\n", "hi"},
        {"Strip the left only", {{"type", "Strip"}, {"strip_left", true}, {"strip_right", false}}, "  hi  ", "hi  "},
        {"Prepend", {{"type", "Prepend"}, {"prepend", "\u2581"}}, "hi", "\u2581hi"},
        {"Prepend leaves empty text alone", {{"type", "Prepend"}, {"prepend", "\u2581"}}, "", ""},
        {"Replace a string", replace("String", " ", "\u2581"), "a b  c", "a\u2581b\u2581\u2581c"},
        {"Replace a pattern", replace("Regex", " {2,}", " "), "a   b  c d", "a b c d"},
        {"Sequence in order",
         {{"type", "Sequence"}, {"normalizers", {type("NFKD"), type("Lowercase"), replace("Regex", "\\p{Mn}", "")}}},
         "\u00c9COLE \ufb01n",
         "ecole fin"},
        {"Sequence of nothing", {{"type", "Sequence"}, {"normalizers", nlohmann::json::array()}}, "As is", "As is"},
        {"invalid UTF-8 passes unchanged", type("NFC"),
         "a\xff"
         "e\xcc",
         "a\xff"
         "e\xcc"},
        {"added tokens are not normalised", type("Lowercase"), "AB<|X|>CD", "ab<|X|>cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalised(c.normalizer, c.text), c.expected);
    }
}

TEST(TokenizerNormalizer, OnesWeCannotApplyAreFormatErrors) {
    const nlohmann::json bad[] = {
        {{"type", "BertNormalizer"}},
        {{"type", "Precompiled"}, {"precompiled_charsmap", "AAAA"}},
        {{"type", "Sequence"}, {"normalizers", {{{"type", "NFC"}}, {{"type", "Nmt"}}}}},
        {{"type", "Sequence"}},
        {{"type", "Replace"}, {"pattern", {{"Glob", "*"}}}, {"content", ""}},
        {{"type", "Replace"}, {"pattern", {{"Regex", "("}}}, {"content", ""}},
        {{"type", "Prepend"}},
        "NFC",
    };
    for (const auto& normalizer : bad) {
        SCOPED_TRACE(normalizer.dump());
        EXPECT_THROW(qm::Tokenizer::fromJson(byteTokenizer(normalizer).dump()), qm::FormatError);
    }
}

TEST(TokenizerNormalizer, TextGrownWithoutBoundIsAFormatError) {
    // Forty doublings would make a few letters terabytes long.
    nlohmann::json doublings = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
        doublings.push_back({{"type", "Replace"}, {"pattern", {{"String", "l"}}}, {"content", "ll"}});
    }
    const auto tok = qm::Tokenizer::fromJson(byteTokenizer({{"type", "Sequence"}, {"normalizers", doublings}}).dump());
    EXPECT_THROW(tok.encode("hello"), qm::FormatError);
    const auto regexTok = qm::Tokenizer::fromJson(
        byteTokenizer({{"type", "Replace"}, {"pattern", {{"Regex", "."}}}, {"content", std::string(100000, 'x')}})
            .dump());
    EXPECT_THROW(regexTok.encode("hello"), qm::FormatError);
    // Growth a real file asks for stays allowed.
    EXPECT_EQ(normalised({{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581\u2581"}}, "a b"),
              "a\u2581\u2581b");
}

} // namespace
