#pragma once

// Tokenizer from a Hugging Face tokenizer.json with a BPE model.
//
//   auto tok = qm::Tokenizer::fromFile(folder / "tokenizer.json");
//   std::vector<int32_t> ids = tok.encode("<|startoftranscript|> Hello");   // added tokens match as tokens
//   std::string text = tok.decode(ids, /*skipSpecial=*/true);              // raw bytes, may be partial UTF-8
//
// The file's normalizer runs first on the text between added tokens: NFC, NFD, NFKC, NFKD, Lowercase, Strip,
// Prepend and Replace, alone or in a Sequence. Supported today: byte-level BPE (GPT-2 byte-to-unicode alphabet) with
// the GPT-2 pre-split regex (ByteLevel with use_regex) or with Split(Regex) pre-tokenizers in a Sequence, and
// SentencePiece-style BPE with byte fallback and the "▁" metaspace (Prepend/Replace normalizers or a Metaspace
// pre-tokenizer; Replace, ByteFallback, Fuse and Strip decoders), where decode drops the leading space as the Strip
// decoder does. The modes read from the file are kept in `PreTokenizerMode` and `DecoderMode` so further model families
// plug in there. A Tokenizer is immutable after loading: encode/decode may run on several threads at once.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

class Tokenizer {
public:
    enum class PreTokenizerMode { None, ByteLevel };
    enum class DecoderMode { ByteLevel, Metaspace };

    static Tokenizer fromFile(const std::filesystem::path& file);
    static Tokenizer fromJson(std::string_view json);

    std::vector<int32_t> encode(std::string_view text) const;
    std::string decode(std::span<const int32_t> ids, bool skipSpecial = false) const;
    std::string tokenBytes(int32_t id) const;
    std::optional<int32_t> idOf(std::string_view token) const;
    bool isSpecial(int32_t id) const;
    size_t vocabSize() const;

    PreTokenizerMode preTokenizerMode() const { return preTokenizer_; }
    DecoderMode decoderMode() const { return decoder_; }
    // SentencePiece-style tokenizers put a space before the text and their decoder takes it off again.
    bool stripsLeadingSpace() const { return stripLeadingSpace_; }

    // The GPT-2 byte-to-unicode alphabet: byte b is written as this UTF-8 string in vocabulary entries.
    static const std::string& byteLevelSymbol(uint8_t byte);
    // Inverse of byteLevelSymbol over a whole vocabulary string; nullopt when a character is outside it.
    static std::optional<std::string> byteLevelDecode(std::string_view symbols);
    static std::string byteLevelEncode(std::string_view bytes);

private:
    struct AddedToken {
        std::string content;
        int32_t id;
        bool special;
        bool lstrip = false; // white space before the token belongs to it
        bool rstrip = false; // white space after the token belongs to it
    };
    struct Merge {
        int32_t rank;
        int32_t result;
    };
    class Regex;
    // One step of the file's normalizer, applied in order to the text between added tokens.
    struct Normalizer {
        enum class Kind { Unicode, Lowercase, Strip, Prepend, Replace };
        Kind kind = Kind::Unicode;
        int unicodeOptions = 0; // utf8proc options of an NFC, NFD, NFKC or NFKD step
        bool left = false;
        bool right = false;
        std::string text;    // Prepend: the prefix; Replace: the literal pattern
        std::string content; // Replace: the replacement
        std::shared_ptr<const Regex> regex;

        // FormatError when the result would pass `limit` bytes.
        std::string apply(std::string input, size_t limit) const;
    };

    // A normalizer of the file, a Sequence unrolled; FormatError for one we cannot apply.
    void addNormalizer(const nlohmann::json& step);

    void encodeOrdinary(std::string_view text, std::vector<int32_t>& out) const;
    // Applies the lowest-ranked merge until none applies.
    void mergeSymbols(std::vector<int32_t>& symbols) const;
    void encodeWord(std::string_view bytes, std::vector<int32_t>& out) const;
    // Metaspace models (byte fallback): "▁" for spaces, characters from the vocabulary, <0xXX> for the rest.
    void encodeMetaspace(std::string_view text, std::vector<int32_t>& out) const;

    PreTokenizerMode preTokenizer_ = PreTokenizerMode::ByteLevel;
    DecoderMode decoder_ = DecoderMode::ByteLevel;
    std::vector<Normalizer> normalizers_;
    std::vector<std::shared_ptr<const Regex>> splitPatterns_;
    std::vector<std::string> bytesOf_;                  // [id] raw bytes
    std::vector<uint8_t> special_;                      // [id] 1 for special added tokens
    std::unordered_map<std::string, int32_t> byString_; // vocabulary string or added content → id
    std::unordered_map<std::string, int32_t> byBytes_;  // raw bytes of model tokens → id
    std::unordered_map<uint64_t, Merge> merges_;        // (left id << 32 | right id) → rank, merged id
    std::vector<AddedToken> added_;                     // longest content first
    std::array<bool, 256> addedFirstByte_ = {};         // bytes that start some added token
    int32_t byteIds_[256] = {};
    bool metaspace_ = false;         // byte-fallback BPE over "▁"-joined text
    bool prependMetaspace_ = false;  // each piece of text starts with "▁"
    bool stripLeadingSpace_ = false; // the decoder drops one leading space
};

} // namespace qm
