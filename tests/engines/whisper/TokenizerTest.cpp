#include "common/Tokenizer.h"
#include "common/FormatError.h"
#include "whisper/TiktokenConverter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

const std::filesystem::path fixtures = std::filesystem::path(QUILLMIC_SHARED_FIXTURES) / "whisper";

const std::string& whisperTokenizerJson() {
    static const std::string json = qm::whisper::tokenizerJsonFromTiktoken(
        fixtures / "multilingual.tiktoken", fixtures / "special_tokens_99_languages.txt");
    return json;
}

const qm::Tokenizer& whisperTokenizer() {
    static const qm::Tokenizer tok = qm::Tokenizer::fromJson(whisperTokenizerJson());
    return tok;
}

// The raw ranks, read independently of the converter.
std::vector<std::string> tiktokenRanks() {
    std::vector<std::string> tokens;
    std::ifstream in(fixtures / "multilingual.tiktoken");
    std::string b64;
    int rank;
    while (in >> b64 >> rank) {
        std::string out;
        uint32_t buffer = 0;
        int bits = 0;
        for (char c : b64) {
            const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const char* at = std::strchr(table, c);
            if (c == '=' || !at) {
                break;
            }
            buffer = (buffer << 6) | uint32_t(at - table);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += char((buffer >> bits) & 0xff);
            }
        }
        tokens.push_back(out);
    }
    return tokens;
}

// tiktoken's rule stated directly: repeatedly join the adjacent pair whose concatenation has the lowest rank.
std::vector<int32_t> rankBpe(const std::string& word, const std::map<std::string, int32_t>& ranks) {
    std::vector<std::string> parts;
    for (char c : word) {
        parts.emplace_back(1, c);
    }
    for (;;) {
        int32_t best = INT32_MAX;
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = ranks.find(parts[i] + parts[i + 1]);
            if (it != ranks.end() && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == INT32_MAX) {
            break;
        }
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + std::ptrdiff_t(at) + 1);
    }
    std::vector<int32_t> ids;
    for (const auto& p : parts) {
        ids.push_back(ranks.at(p));
    }
    return ids;
}

} // namespace

TEST(WhisperTokenizer, EveryTokenOfTheVocabularyRoundTrips) {
    const auto& tok = whisperTokenizer();
    const auto ranks = tiktokenRanks();
    ASSERT_EQ(ranks.size(), 50257u);
    ASSERT_EQ(tok.vocabSize(), 51865u);
    for (int32_t id = 0; id < int32_t(ranks.size()); ++id) {
        const std::string& bytes = ranks[size_t(id)];
        ASSERT_EQ(tok.tokenBytes(id), bytes) << id;
        ASSERT_EQ(tok.idOf(qm::Tokenizer::byteLevelEncode(bytes)), id) << id;
        ASSERT_FALSE(tok.isSpecial(id));
        const auto ids = tok.encode(bytes);
        ASSERT_EQ(tok.decode(ids), bytes) << id;
    }
    EXPECT_EQ(tok.idOf("<|endoftext|>"), 50257);
    EXPECT_EQ(tok.idOf("<|startoftranscript|>"), 50258);
    EXPECT_EQ(tok.idOf("<|nospeech|>"), 50362);
    EXPECT_EQ(tok.idOf("<|notimestamps|>"), 50363);
    EXPECT_EQ(tok.idOf("<|30.00|>"), 51864);
    for (int32_t id = 50257; id < 51865; ++id) {
        ASSERT_TRUE(tok.isSpecial(id));
        ASSERT_EQ(tok.encode(tok.tokenBytes(id)), std::vector<int32_t>{id});
    }
}

TEST(WhisperTokenizer, EncodesTextsOfSeveralScriptsAsTiktokenDoes) {
    const auto& tok = whisperTokenizer();
    const auto ranksList = tiktokenRanks();
    std::map<std::string, int32_t> ranks;
    for (size_t i = 0; i < ranksList.size(); ++i) {
        ranks[ranksList[i]] = int32_t(i);
    }
    // The merges derived from the ranks give tiktoken's result on every token's bytes.
    auto json = nlohmann::json::parse(whisperTokenizerJson());
    json["pre_tokenizer"]["use_regex"] = false;
    const auto whole = qm::Tokenizer::fromJson(json.dump());
    for (size_t id = 0; id < ranksList.size(); ++id) {
        ASSERT_EQ(whole.encode(ranksList[id]), rankBpe(ranksList[id], ranks)) << id;
    }
    // Unsplit, a whole paragraph is one word: many merges of equal pairs, and pairs that form only after others.
    std::string paragraph;
    for (int i = 0; i < 40; ++i) {
        paragraph += " Hello world, hello hello!! Привет, как дела? 我们今天去北京 aaaa\t\t   1234567890 ";
    }
    EXPECT_EQ(whole.encode(paragraph), rankBpe(paragraph, ranks));

    EXPECT_EQ(tok.encode(" Hello world, this is"), (std::vector<int32_t>{2425, 1002, 11, 341, 307}));
    EXPECT_EQ(tok.encode("<|startoftranscript|><|en|><|transcribe|><|notimestamps|> Hello"),
              (std::vector<int32_t>{50258, 50259, 50359, 50363, 2425}));

    // Texts with the pieces the pre-split regex makes of them.
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"I'll say it's 2024!  Really?\n", {"I", "'ll", " say", " it", "'s", " 2024", "!", " ", " Really", "?", "\n"}},
        {" Привет, как дела? Съешь ещё этих мягких булок.",
         {" Привет", ",", " как", " дела", "?", " Съешь", " ещё", " этих", " мягких", " булок", "."}},
        {"我们今天去北京。你好吗", {"我们今天去北京", "。", "你好吗"}},
        {"Emoji 🎉👍🏽 and ❤️ end", {"Emoji", " 🎉👍🏽", " and", " ❤️", " end"}},
        {"tabs\tand   spaces  ", {"tabs", "\t", "and", "  ", " spaces", "  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> expected;
        for (const auto& piece : c.pieces) {
            const auto ids = rankBpe(piece, ranks);
            expected.insert(expected.end(), ids.begin(), ids.end());
        }
        const auto ids = tok.encode(c.text);
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(tok.decode(ids), c.text);
    }
    // Invalid UTF-8 still round-trips byte for byte.
    const std::string broken = "ab\xff\xfe c\xe2\x82";
    EXPECT_EQ(tok.decode(tok.encode(broken)), broken);
    EXPECT_EQ(tok.decode(tok.encode("<|en|> x<|endoftext|>"), true), " x");
}

// A minimal valid byte-level tokenizer.json, to be damaged one field at a time.
nlohmann::json minimalTokenizer() {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) {
        vocab[qm::Tokenizer::byteLevelSymbol(uint8_t(b))] = b;
    }
    vocab["ab"] = 256;
    return {{"added_tokens", {{{"id", 257}, {"content", "<|x|>"}, {"special", true}}}},
            {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
            {"decoder", {{"type", "ByteLevel"}}},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array({"a b"})}}}};
}

TEST(Tokenizer, ReadsMinimalFileAndBothMergeForms) {
    auto json = minimalTokenizer();
    auto tok = qm::Tokenizer::fromJson(json.dump());
    EXPECT_EQ(tok.encode("abc<|x|>"), (std::vector<int32_t>{256, 'c', 257}));
    json["model"]["merges"] = nlohmann::json::array({nlohmann::json::array({"a", "b"})});
    EXPECT_EQ(qm::Tokenizer::fromJson(json.dump()).encode("ab"), std::vector<int32_t>{256});
    EXPECT_THROW(tok.decode(std::vector<int32_t>{9999}), std::out_of_range);
}

TEST(Tokenizer, MalformedFilesAreFormatErrors) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
    };
    const Case cases[] = {
        {"no model", [](nlohmann::json& j) { j.erase("model"); }},
        {"other model type", [](nlohmann::json& j) { j["model"]["type"] = "WordPiece"; }},
        {"merges missing", [](nlohmann::json& j) { j["model"].erase("merges"); }},
        {"merge of unknown tokens", [](nlohmann::json& j) { j["model"]["merges"] = nlohmann::json::array({"x yz"}); }},
        {"merge without a blank", [](nlohmann::json& j) { j["model"]["merges"] = nlohmann::json::array({"ab"}); }},
        {"merge of numbers",
         [](nlohmann::json& j) {
             j["model"]["merges"] = nlohmann::json::array({1, 2});
         }},
        {"vocabulary entry outside the byte alphabet", [](nlohmann::json& j) { j["model"]["vocab"]["\n"] = 300; }},
        {"negative id", [](nlohmann::json& j) { j["model"]["vocab"]["ab"] = -1; }},
        {"id as text", [](nlohmann::json& j) { j["model"]["vocab"]["ab"] = "256"; }},
        {"id far past the entries", [](nlohmann::json& j) { j["model"]["vocab"]["ab"] = 9'999'999; }},
        {"added id far past the entries", [](nlohmann::json& j) { j["added_tokens"][0]["id"] = 2000; }},
        {"byte symbol missing", [](nlohmann::json& j) { j["model"]["vocab"].erase("a"); }},
        {"byte fallback", [](nlohmann::json& j) { j["model"]["byte_fallback"] = true; }},
        {"bad split regex",
         [](nlohmann::json& j) {
             j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}};
         }},
        {"unknown pre-tokenizer",
         [](nlohmann::json& j) {
             j["pre_tokenizer"] = {{"type", "Mystery"}};
         }},
        {"added token without content", [](nlohmann::json& j) { j["added_tokens"][0].erase("content"); }},
        {"added tokens of the wrong type", [](nlohmann::json& j) { j["added_tokens"][0]["id"] = "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = minimalTokenizer();
        c.damage(json);
        EXPECT_THROW(qm::Tokenizer::fromJson(json.dump()), qm::FormatError);
    }
    EXPECT_THROW(qm::Tokenizer::fromJson("{\"model\": "), qm::FormatError);
    EXPECT_THROW(qm::Tokenizer::fromJson(""), qm::FormatError);
    EXPECT_THROW(qm::Tokenizer::fromFile("/nonexistent/tokenizer.json"), qm::FormatError);
}
