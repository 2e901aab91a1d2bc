#pragma once

#include <filesystem>
#include <string>

namespace qm::whisper {

// Builds a tokenizer.json (byte-level BPE) from Whisper's tiktoken ranks and its special-token list
// ("id<TAB>text" lines). Merges are derived from the ranks: every split of a token into two tokens of lower
// rank is a merge, ordered by the merged token's rank. Throws FormatError on malformed input.
std::string tokenizerJsonFromTiktoken(const std::filesystem::path& ranksFile,
                                      const std::filesystem::path& specialTokensFile);

} // namespace qm::whisper
