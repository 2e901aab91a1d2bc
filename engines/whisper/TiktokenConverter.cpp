#include "whisper/TiktokenConverter.h"

#include "common/FormatError.h"
#include "common/Tokenizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <unordered_map>

namespace qm::whisper {

namespace {

std::string base64Decode(const std::string& text, const std::filesystem::path& file) {
    auto value = [&](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == '/') {
            return 63;
        }
        throw FormatError(file.string() + ": invalid base64 \"" + text + "\"");
    };
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        buffer = (buffer << 6) | uint32_t(value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xff);
        }
    }
    return out;
}

} // namespace

std::string tokenizerJsonFromTiktoken(const std::filesystem::path& ranksFile,
                                      const std::filesystem::path& specialTokensFile) {
    std::ifstream ranksIn(ranksFile);
    if (!ranksIn) {
        throw FormatError(ranksFile.string() + ": cannot open");
    }
    std::vector<std::string> tokens; // [rank] bytes
    std::unordered_map<std::string, int32_t> rankOf;
    std::string line;
    while (std::getline(ranksIn, line)) {
        if (line.empty()) {
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            throw FormatError(ranksFile.string() + ": malformed line \"" + line + "\"");
        }
        const auto bytes = base64Decode(line.substr(0, space), ranksFile);
        const int rank = std::stoi(line.substr(space + 1));
        if (rank != int(tokens.size())) {
            throw FormatError(ranksFile.string() + ": ranks are not consecutive at " + std::to_string(rank));
        }
        rankOf[bytes] = rank;
        tokens.push_back(bytes);
    }

    struct MergeEntry {
        int32_t merged, left, right;
    };
    std::vector<MergeEntry> merges;
    for (int32_t rank = 0; rank < int32_t(tokens.size()); ++rank) {
        const auto& bytes = tokens[size_t(rank)];
        for (size_t split = 1; split < bytes.size(); ++split) {
            auto l = rankOf.find(bytes.substr(0, split));
            auto r = rankOf.find(bytes.substr(split));
            if (l != rankOf.end() && r != rankOf.end() && l->second < rank && r->second < rank) {
                merges.push_back({rank, l->second, r->second});
            }
        }
    }
    std::sort(merges.begin(), merges.end(), [](const MergeEntry& a, const MergeEntry& b) {
        return std::tie(a.merged, a.left, a.right) < std::tie(b.merged, b.left, b.right);
    });

    nlohmann::json vocab = nlohmann::json::object();
    for (size_t rank = 0; rank < tokens.size(); ++rank) {
        vocab[Tokenizer::byteLevelEncode(tokens[rank])] = rank;
    }
    nlohmann::json mergeList = nlohmann::json::array();
    for (const auto& m : merges) {
        mergeList.push_back(Tokenizer::byteLevelEncode(tokens[size_t(m.left)]) + " " +
                            Tokenizer::byteLevelEncode(tokens[size_t(m.right)]));
    }

    std::ifstream specialIn(specialTokensFile);
    if (!specialIn) {
        throw FormatError(specialTokensFile.string() + ": cannot open");
    }
    nlohmann::json added = nlohmann::json::array();
    while (std::getline(specialIn, line)) {
        if (line.empty()) {
            continue;
        }
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            throw FormatError(specialTokensFile.string() + ": malformed line \"" + line + "\"");
        }
        added.push_back({{"id", std::stoi(line.substr(0, tab))},
                         {"content", line.substr(tab + 1)},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    }

    nlohmann::json json;
    json["version"] = "1.0";
    json["truncation"] = nullptr;
    json["padding"] = nullptr;
    json["added_tokens"] = added;
    json["normalizer"] = nullptr;
    json["pre_tokenizer"] = {
        {"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
    json["post_processor"] = nullptr;
    json["decoder"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}};
    json["model"] = {{"type", "BPE"},
                     {"dropout", nullptr},
                     {"unk_token", nullptr},
                     {"continuing_subword_prefix", ""},
                     {"end_of_word_suffix", ""},
                     {"fuse_unk", false},
                     {"byte_fallback", false},
                     {"vocab", vocab},
                     {"merges", mergeList}};
    return json.dump();
}

} // namespace qm::whisper
