#include "common/Tokenizer.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <queue>
#include <sstream>

namespace qm {

namespace {

// SentencePiece's stand-in for a space, U+2581.
constexpr std::string_view metaspace = "\xE2\x96\x81";

// The pre-split of GPT-2 and Whisper: contractions, letters, numbers, other symbols, then white space.
constexpr const char* gpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xc0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3f));
    } else {
        s += char(0xe0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3f));
        s += char(0x80 | (cp & 0x3f));
    }
    return s;
}

struct ByteLevelAlphabet {
    std::array<std::string, 256> symbol;
    std::unordered_map<uint32_t, uint8_t> byteOf; // code point → byte

    ByteLevelAlphabet() {
        uint32_t next = 256;
        for (uint32_t b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            const uint32_t cp = printable ? b : next++;
            symbol[b] = utf8(cp);
            byteOf[cp] = uint8_t(b);
        }
    }
};

const ByteLevelAlphabet& alphabet() {
    static const ByteLevelAlphabet instance;
    return instance;
}

// Next code point of valid UTF-8 at s[i], or nullopt.
std::optional<uint32_t> nextCodePoint(std::string_view s, size_t& i) {
    const auto c = uint8_t(s[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + size_t(length) > s.size()) {
        return std::nullopt;
    }
    uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < length; ++k) {
        const auto cc = uint8_t(s[i + size_t(k)]);
        if ((cc >> 6) != 2) {
            return std::nullopt;
        }
        cp = (cp << 6) | (cc & 0x3f);
    }
    i += size_t(length);
    return cp;
}

// A Sequence of Replace steps that each lengthen the text grows it exponentially; a tokenizer.json that does so is
// broken, not a reason to run out of memory.
FormatError normalizedTooLong() {
    return FormatError("tokenizer.json: its normalizers make the text too long");
}

} // namespace

// A compiled PCRE2 pattern with Unicode properties; matching tolerates invalid UTF-8 in the subject.
class Tokenizer::Regex {
public:
    explicit Regex(const std::string& pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!code_) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            throw FormatError("tokenizer.json: invalid pre-tokenizer pattern at offset " + std::to_string(offset) +
                              ": " + reinterpret_cast<const char*>(message));
        }
        pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); // falls back to the interpreter when JIT is unavailable
    }
    ~Regex() { pcre2_code_free(code_); }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Splits text into the matches and the text between them, in order, none empty.
    void split(std::string_view text, std::vector<std::string_view>& out) const {
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(code_, nullptr);
        size_t position = 0;
        size_t emitted = 0;
        while (position < text.size()) {
            const int rc =
                pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position, 0, match, nullptr);
            if (rc < 0) {
                break;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            const size_t begin = ovector[0];
            const size_t end = ovector[1];
            if (begin > emitted) {
                out.push_back(text.substr(emitted, begin - emitted));
            }
            if (end > begin) {
                out.push_back(text.substr(begin, end - begin));
                emitted = end;
                position = end;
            } else {
                emitted = std::max(emitted, begin);
                position = begin + 1;
            }
        }
        if (emitted < text.size()) {
            out.push_back(text.substr(emitted));
        }
        pcre2_match_data_free(match);
    }

    // Every match replaced by `content`; an empty match replaces nothing. FormatError past `limit` bytes.
    std::string replaceAll(std::string_view text, std::string_view content, size_t limit) const {
        std::string out;
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(code_, nullptr);
        size_t position = 0;
        size_t copied = 0;
        while (position <= text.size()) {
            const int rc =
                pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position, 0, match, nullptr);
            if (rc < 0) {
                break;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            if (ovector[1] > ovector[0]) {
                out.append(text.substr(copied, ovector[0] - copied));
                out.append(content);
                if (out.size() > limit) {
                    pcre2_match_data_free(match);
                    throw normalizedTooLong();
                }
                copied = ovector[1];
                position = ovector[1];
            } else {
                position = ovector[0] + 1;
            }
        }
        out.append(text.substr(copied));
        pcre2_match_data_free(match);
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
};

namespace {

// The code points of valid UTF-8 text; nullopt for anything else.
std::optional<std::vector<utf8proc_int32_t>> codePoints(std::string_view text) {
    std::vector<utf8proc_int32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto cp = nextCodePoint(text, i);
        if (!cp) {
            return std::nullopt;
        }
        out.push_back(utf8proc_int32_t(*cp));
    }
    return out;
}

std::string utf8Of(utf8proc_int32_t cp) {
    utf8proc_uint8_t buffer[4];
    const auto length = utf8proc_encode_char(cp, buffer);
    return std::string(reinterpret_cast<const char*>(buffer), size_t(length));
}

// White space as Unicode's White_Space property has it.
bool isWhiteSpace(utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85) {
        return true;
    }
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

} // namespace

// Text that is not valid UTF-8 passes unchanged: its bytes are still encodable, only no longer as characters.
std::string Tokenizer::Normalizer::apply(std::string input, size_t limit) const {
    switch (kind) {
    case Kind::Unicode: {
        utf8proc_uint8_t* mapped = nullptr;
        const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(input.data()),
                                         utf8proc_ssize_t(input.size()), &mapped, utf8proc_option_t(unicodeOptions));
        if (length < 0) {
            return input;
        }
        std::string out(reinterpret_cast<const char*>(mapped), size_t(length));
        std::free(mapped);
        return out;
    }
    case Kind::Lowercase: {
        const auto cps = codePoints(input);
        if (!cps) {
            return input;
        }
        std::string out;
        out.reserve(input.size());
        for (const auto cp : *cps) {
            out += utf8Of(utf8proc_tolower(cp));
        }
        return out;
    }
    case Kind::Strip: {
        const auto cps = codePoints(input);
        if (!cps) {
            return input;
        }
        size_t begin = 0;
        size_t end = cps->size();
        while (left && begin < end && isWhiteSpace((*cps)[begin])) {
            ++begin;
        }
        while (right && end > begin && isWhiteSpace((*cps)[end - 1])) {
            --end;
        }
        std::string out;
        for (size_t i = begin; i < end; ++i) {
            out += utf8Of((*cps)[i]);
        }
        return out;
    }
    case Kind::Prepend:
        return input.empty() ? input : text + input;
    case Kind::Replace: {
        if (regex) {
            return regex->replaceAll(input, content, limit);
        }
        if (text.empty()) {
            return input;
        }
        std::string out;
        size_t from = 0;
        for (size_t at = input.find(text); at != std::string::npos; at = input.find(text, from)) {
            out.append(input, from, at - from);
            out += content;
            if (out.size() > limit) {
                throw normalizedTooLong();
            }
            from = at + text.size();
        }
        out.append(input, from, std::string::npos);
        return out;
    }
    }
    return input;
}

void Tokenizer::addNormalizer(const nlohmann::json& step) {
    if (!step.is_object()) {
        throw FormatError("tokenizer.json: a normalizer is not an object");
    }
    const std::string type = step.value("type", std::string());
    Normalizer n;
    n.kind = Normalizer::Kind::Unicode;
    if (type == "Sequence") {
        if (!step.contains("normalizers") || !step["normalizers"].is_array()) {
            throw FormatError("tokenizer.json: a Sequence normalizer without its list");
        }
        for (const auto& inner : step["normalizers"]) {
            addNormalizer(inner);
        }
        return;
    }
    if (type == "NFC") {
        n.unicodeOptions = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
    } else if (type == "NFD") {
        n.unicodeOptions = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE;
    } else if (type == "NFKC") {
        n.unicodeOptions = UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
    } else if (type == "NFKD") {
        n.unicodeOptions = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
    } else if (type == "Lowercase") {
        n.kind = Normalizer::Kind::Lowercase;
    } else if (type == "Strip") {
        n.kind = Normalizer::Kind::Strip;
        n.left = step.value("strip_left", true);
        n.right = step.value("strip_right", true);
    } else if (type == "Prepend") {
        n.kind = Normalizer::Kind::Prepend;
        n.text = step.at("prepend").get<std::string>();
    } else if (type == "Replace") {
        n.kind = Normalizer::Kind::Replace;
        const auto& pattern = step.at("pattern");
        n.content = step.at("content").get<std::string>();
        if (pattern.contains("String")) {
            n.text = pattern["String"].get<std::string>();
        } else if (pattern.contains("Regex")) {
            n.regex = std::make_shared<Regex>(pattern["Regex"].get<std::string>());
        } else {
            throw FormatError("tokenizer.json: a Replace normalizer without a String or Regex pattern");
        }
    } else {
        throw FormatError("unsupported normalizer " + (type.empty() ? std::string("?") : type));
    }
    normalizers_.push_back(std::move(n));
}

const std::string& Tokenizer::byteLevelSymbol(uint8_t byte) {
    return alphabet().symbol[byte];
}

std::string Tokenizer::byteLevelEncode(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        out += alphabet().symbol[uint8_t(c)];
    }
    return out;
}

std::optional<std::string> Tokenizer::byteLevelDecode(std::string_view symbols) {
    std::string out;
    size_t i = 0;
    while (i < symbols.size()) {
        const auto cp = nextCodePoint(symbols, i);
        if (!cp) {
            return std::nullopt;
        }
        auto it = alphabet().byteOf.find(*cp);
        if (it == alphabet().byteOf.end()) {
            return std::nullopt;
        }
        out += char(it->second);
    }
    return out;
}

Tokenizer Tokenizer::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw FormatError(file.string() + ": cannot open");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        return fromJson(buffer.str());
    } catch (const FormatError& e) {
        throw FormatError(file.string() + ": " + e.what());
    }
}

Tokenizer Tokenizer::fromJson(std::string_view text) {
    const nlohmann::json json = JsonFile::parse(text, "tokenizer.json");
    try {
        Tokenizer tok;
        if (!json.is_object() || !json.contains("model") || !json["model"].is_object()) {
            throw FormatError("tokenizer.json has no model");
        }
        const auto& model = json["model"];
        if (model.value("type", std::string("BPE")) != "BPE") {
            throw FormatError("unsupported tokenizer model type " + JsonFile::describe(model["type"]));
        }
        tok.metaspace_ = model.value("byte_fallback", false);
        if (tok.metaspace_) {
            tok.decoder_ = DecoderMode::Metaspace;
            tok.preTokenizer_ = PreTokenizerMode::None;
        }
        if (!model.contains("vocab") || !model["vocab"].is_object() || !model.contains("merges") ||
            !model["merges"].is_array()) {
            throw FormatError("tokenizer.json model lacks vocab or merges");
        }

        if (json.contains("normalizer") && !json["normalizer"].is_null()) {
            tok.addNormalizer(json["normalizer"]);
        }
        const auto addPreTokenizer = [&tok](const nlohmann::json& p) {
            const std::string type = p.value("type", std::string());
            if (type == "ByteLevel") {
                if (p.value("add_prefix_space", false)) {
                    throw FormatError("unsupported pre-tokenizer: ByteLevel with add_prefix_space");
                }
                if (p.value("use_regex", true)) {
                    tok.splitPatterns_.push_back(std::make_shared<Regex>(gpt2Pattern));
                }
            } else if (type == "Metaspace" && tok.metaspace_) {
                tok.prependMetaspace_ = p.value("prepend_scheme", std::string("always")) != "never";
            } else if (type == "Split") {
                const auto& pattern = p.at("pattern");
                if (!pattern.contains("Regex") || p.value("behavior", std::string()) != "Isolated" ||
                    p.value("invert", false)) {
                    throw FormatError("unsupported pre-tokenizer: Split other than an isolating regex");
                }
                tok.splitPatterns_.push_back(std::make_shared<Regex>(pattern["Regex"].get<std::string>()));
            } else {
                throw FormatError("unsupported pre-tokenizer " + type);
            }
        };
        if (json.contains("pre_tokenizer") && !json["pre_tokenizer"].is_null()) {
            const auto& p = json["pre_tokenizer"];
            if (p.value("type", std::string()) == "Sequence") {
                for (const auto& inner : p.at("pretokenizers")) {
                    addPreTokenizer(inner);
                }
            } else {
                addPreTokenizer(p);
            }
        }
        if (tok.metaspace_ && json.contains("decoder") && !json["decoder"].is_null()) {
            const auto& d = json["decoder"];
            const auto steps = d.value("type", std::string()) == "Sequence" ? d.value("decoders", nlohmann::json())
                                                                            : nlohmann::json::array({d});
            for (const auto& step : steps) {
                const std::string type = step.value("type", std::string());
                if (type == "Strip") {
                    tok.stripLeadingSpace_ = step.value("start", 0) > 0;
                } else if (type == "Metaspace") {
                    tok.stripLeadingSpace_ = step.value("prepend_scheme", std::string("always")) != "never";
                } else if (type != "Replace" && type != "ByteFallback" && type != "Fuse") {
                    throw FormatError("unsupported decoder " + type);
                }
            }
        } else if (json.contains("decoder") && !json["decoder"].is_null() &&
                   json["decoder"].value("type", std::string()) != "ByteLevel") {
            throw FormatError("unsupported decoder " + json["decoder"].value("type", std::string("?")));
        }

        int32_t maxId = -1;
        for (const auto& [token, id] : model["vocab"].items()) {
            if (!id.is_number_integer() || id.get<int64_t>() < 0 || id.get<int64_t>() > 10'000'000) {
                throw FormatError("invalid id for vocabulary entry " + token);
            }
            maxId = std::max(maxId, id.get<int32_t>());
        }
        const auto& addedList = json.contains("added_tokens") && json["added_tokens"].is_array()
                                    ? json["added_tokens"]
                                    : nlohmann::json::array();
        for (const auto& a : addedList) {
            const auto id = a.at("id").get<int64_t>();
            if (id < 0 || id > 10'000'000) {
                throw FormatError("invalid id for added token");
            }
            maxId = std::max(maxId, int32_t(id));
        }
        // The tables are indexed by id, so a few entries with huge ids would make a small file cost hundreds of
        // megabytes; real vocabularies number their entries densely.
        const size_t entries = model["vocab"].size() + addedList.size();
        if (size_t(maxId) >= 2 * entries + 1024) {
            throw FormatError("tokenizer.json: token id " + std::to_string(maxId) + " is far past its " +
                              std::to_string(entries) + " entries");
        }
        tok.bytesOf_.resize(size_t(maxId + 1));
        std::array<bool, 256> byteSeen = {};
        tok.special_.resize(size_t(maxId + 1));
        for (const auto& [token, idValue] : model["vocab"].items()) {
            const auto id = idValue.get<int32_t>();
            if (tok.metaspace_) {
                // "<0xAB>" stands for byte 0xAB; other pieces are text with "▁" for a space.
                std::string bytes;
                if (token.size() == 6 && token.starts_with("<0x") && token[5] == '>' &&
                    std::isxdigit(uint8_t(token[3])) && std::isxdigit(uint8_t(token[4]))) {
                    const int b = std::stoi(token.substr(3, 2), nullptr, 16);
                    bytes = std::string(1, char(b));
                    tok.byteIds_[b] = id;
                    byteSeen[size_t(b)] = true;
                } else {
                    for (size_t at = 0; at < token.size();) {
                        if (token.compare(at, metaspace.size(), metaspace) == 0) {
                            bytes += ' ';
                            at += metaspace.size();
                        } else {
                            bytes += token[at++];
                        }
                    }
                }
                tok.bytesOf_[size_t(id)] = std::move(bytes);
                tok.byString_[token] = id;
                continue;
            }
            auto bytes = byteLevelDecode(token);
            if (!bytes) {
                throw FormatError("vocabulary entry " + token + " is not byte-level text");
            }
            tok.byBytes_[*bytes] = id;
            tok.bytesOf_[size_t(id)] = std::move(*bytes);
            tok.byString_[token] = id;
        }
        for (int b = 0; b < 256 && tok.metaspace_; ++b) {
            if (!byteSeen[size_t(b)]) {
                throw FormatError("byte-fallback vocabulary lacks <0x" + std::string(1, "0123456789ABCDEF"[b >> 4]) +
                                  std::string(1, "0123456789ABCDEF"[b & 15]) + ">");
            }
        }
        for (int b = 0; b < 256 && !tok.metaspace_; ++b) {
            auto it = tok.byBytes_.find(std::string(1, char(b)));
            if (it == tok.byBytes_.end()) {
                throw FormatError("vocabulary lacks the byte symbol for byte " + std::to_string(b));
            }
            tok.byteIds_[b] = it->second;
        }
        int32_t rank = 0;
        for (const auto& m : model["merges"]) {
            std::string left, right;
            if (m.is_string()) {
                const auto text = m.get<std::string>();
                const auto space = text.find(' ');
                if (space == std::string::npos || space == 0 || space + 1 >= text.size()) {
                    throw FormatError("malformed merge \"" + text + "\"");
                }
                left = text.substr(0, space);
                right = text.substr(space + 1);
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                left = m[0].get<std::string>();
                right = m[1].get<std::string>();
            } else {
                throw FormatError("malformed merge " + JsonFile::describe(m));
            }
            const auto l = tok.byString_.find(left);
            const auto r = tok.byString_.find(right);
            const auto merged = tok.byString_.find(left + right);
            if (l == tok.byString_.end() || r == tok.byString_.end() || merged == tok.byString_.end()) {
                throw FormatError("merge \"" + left + " " + right + "\" uses tokens outside the vocabulary");
            }
            const uint64_t key = (uint64_t(uint32_t(l->second)) << 32) | uint32_t(r->second);
            tok.merges_.emplace(key, Merge{rank++, merged->second});
        }
        for (const auto& a : addedList) {
            AddedToken t{a.at("content").get<std::string>(), a.at("id").get<int32_t>(), a.value("special", false)};
            t.lstrip = a.value("lstrip", false);
            t.rstrip = a.value("rstrip", false);
            if (t.content.empty()) {
                throw FormatError("empty added token");
            }
            tok.bytesOf_[size_t(t.id)] = t.content;
            tok.special_[size_t(t.id)] = t.special ? 1 : 0;
            tok.byString_[t.content] = t.id;
            tok.added_.push_back(std::move(t));
        }
        for (const auto& a : tok.added_) {
            tok.addedFirstByte_[uint8_t(a.content[0])] = true;
        }
        std::stable_sort(tok.added_.begin(), tok.added_.end(),
                         [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
        return tok;
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(std::string("malformed tokenizer.json: ") + e.what());
    }
}

void Tokenizer::mergeSymbols(std::vector<int32_t>& symbols) const {
    // The lowest-ranked pair merges first, the leftmost of equal ones, as a rescan per merge would pick; a heap of
    // candidate pairs over a linked list keeps a long word (a metaspace model's whole text) at n log n.
    const size_t count = symbols.size();
    if (count < 2) {
        return;
    }
    constexpr int32_t merged = -1; // a symbol absorbed by its left neighbour
    std::vector<size_t> previous(count);
    std::vector<size_t> following(count);
    for (size_t i = 0; i < count; ++i) {
        previous[i] = i - 1; // wraps for the first symbol, which is never asked
        following[i] = i + 1;
    }
    struct Candidate {
        int32_t rank;
        size_t left;
        int32_t leftId;
        int32_t rightId;
        int32_t result;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> pending;
    const auto consider = [&](size_t left) {
        const size_t right = following[left];
        if (right >= count) {
            return;
        }
        const uint64_t key = (uint64_t(uint32_t(symbols[left])) << 32) | uint32_t(symbols[right]);
        const auto it = merges_.find(key);
        if (it != merges_.end()) {
            pending.push({it->second.rank, left, symbols[left], symbols[right], it->second.result});
        }
    };
    for (size_t i = 0; i + 1 < count; ++i) {
        consider(i);
    }
    while (!pending.empty()) {
        const Candidate c = pending.top();
        pending.pop();
        const size_t right = following[c.left];
        // A pair changed since it was queued is stale; its replacements were queued when it changed.
        if (symbols[c.left] != c.leftId || right >= count || symbols[right] != c.rightId) {
            continue;
        }
        symbols[c.left] = c.result;
        symbols[right] = merged;
        following[c.left] = following[right];
        if (following[right] < count) {
            previous[following[right]] = c.left;
        }
        if (c.left > 0) {
            consider(previous[c.left]);
        }
        consider(c.left);
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; i = following[i]) {
        symbols[kept++] = symbols[i];
    }
    symbols.resize(kept);
}

void Tokenizer::encodeWord(std::string_view bytes, std::vector<int32_t>& out) const {
    std::vector<int32_t> symbols;
    symbols.reserve(bytes.size());
    for (char c : bytes) {
        symbols.push_back(byteIds_[uint8_t(c)]);
    }
    mergeSymbols(symbols);
    out.insert(out.end(), symbols.begin(), symbols.end());
}

void Tokenizer::encodeMetaspace(std::string_view text, std::vector<int32_t>& out) const {
    std::string normalized = prependMetaspace_ ? std::string(metaspace) : std::string();
    for (char c : text) {
        normalized += c == ' ' ? std::string(metaspace) : std::string(1, c);
    }
    std::vector<int32_t> symbols;
    for (size_t i = 0; i < normalized.size();) {
        size_t next = i;
        if (!nextCodePoint(normalized, next)) {
            next = i + 1; // an invalid byte can only be spelled as a byte token
        }
        const std::string character = normalized.substr(i, next - i);
        const auto it = byString_.find(character);
        if (it != byString_.end() && !special_[size_t(it->second)]) {
            symbols.push_back(it->second);
        } else {
            for (char b : character) {
                symbols.push_back(byteIds_[uint8_t(b)]);
            }
        }
        i = next;
    }
    mergeSymbols(symbols);
    out.insert(out.end(), symbols.begin(), symbols.end());
}

void Tokenizer::encodeOrdinary(std::string_view raw, std::vector<int32_t>& out) const {
    // Compatibility forms expand a character to at most 18; the rest of the room is for prefixes and replacements.
    const size_t limit = raw.size() * 64 + 4096;
    std::string normalized(raw);
    for (const Normalizer& n : normalizers_) {
        normalized = n.apply(std::move(normalized), limit);
        if (normalized.size() > limit) {
            throw normalizedTooLong();
        }
    }
    const std::string_view text = normalized;
    if (metaspace_) {
        encodeMetaspace(text, out);
        return;
    }
    std::vector<std::string_view> pieces{text};
    for (const auto& pattern : splitPatterns_) {
        std::vector<std::string_view> next;
        for (auto piece : pieces) {
            pattern->split(piece, next);
        }
        pieces = std::move(next);
    }
    for (auto piece : pieces) {
        encodeWord(piece, out);
    }
}

std::vector<int32_t> Tokenizer::encode(std::string_view text) const {
    std::vector<int32_t> out;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const AddedToken* hit = nullptr;
        if (addedFirstByte_[uint8_t(text[i])]) {
            for (const auto& a : added_) {
                if (text.compare(i, a.content.size(), a.content) == 0) {
                    hit = &a;
                    break;
                }
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        size_t before = i;
        while (hit->lstrip && before > start && std::isspace(uint8_t(text[before - 1]))) {
            --before;
        }
        if (before > start) {
            encodeOrdinary(text.substr(start, before - start), out);
        }
        out.push_back(hit->id);
        i += hit->content.size();
        while (hit->rstrip && i < text.size() && std::isspace(uint8_t(text[i]))) {
            ++i;
        }
        start = i;
    }
    if (start < text.size()) {
        encodeOrdinary(text.substr(start), out);
    }
    return out;
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecial) const {
    std::string out;
    for (int32_t id : ids) {
        if (id < 0 || size_t(id) >= bytesOf_.size()) {
            throw std::out_of_range("token id " + std::to_string(id) + " outside the vocabulary");
        }
        if (skipSpecial && special_[size_t(id)]) {
            continue;
        }
        out += bytesOf_[size_t(id)];
    }
    if (stripLeadingSpace_ && !out.empty() && out[0] == ' ') {
        out.erase(0, 1);
    }
    return out;
}

std::string Tokenizer::tokenBytes(int32_t id) const {
    if (id < 0 || size_t(id) >= bytesOf_.size()) {
        throw std::out_of_range("token id " + std::to_string(id) + " outside the vocabulary");
    }
    return bytesOf_[size_t(id)];
}

std::optional<int32_t> Tokenizer::idOf(std::string_view token) const {
    auto it = byString_.find(std::string(token));
    if (it == byString_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool Tokenizer::isSpecial(int32_t id) const {
    return id >= 0 && size_t(id) < special_.size() && special_[size_t(id)];
}

size_t Tokenizer::vocabSize() const {
    return bytesOf_.size();
}

} // namespace qm
