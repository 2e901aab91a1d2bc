#pragma once
// Turns generated token ids into text as they arrive, never handing out part of a UTF-8 character: bytes of a
// character split across tokens wait until the character is complete.
//
//     StreamingDetokenizer detok(tokenizer);
//     for (int32_t id : ids) emit(detok.add(id));
//     emit(detok.finish());
//
// Holds the pending bytes of one stream; one detokenizer per generation. The tokenizer must outlive it.

#include "common/Tokenizer.h"

#include <cstdint>
#include <string>

namespace qm {

class StreamingDetokenizer {
public:
    // skipSpecial: special added tokens produce no text. stripLeadingSpace: the tokenizer's decoder drops one space
    // at the start of the text (SentencePiece-style metaspace), so the stream drops it too.
    explicit StreamingDetokenizer(const Tokenizer& tokenizer, bool skipSpecial = true, bool stripLeadingSpace = false);

    // The text that became complete with this token (often empty).
    std::string add(int32_t id);
    // What is left at the end; an incomplete character becomes U+FFFD.
    std::string finish();

    // Length of the longest prefix of `bytes` that does not end inside a UTF-8 character.
    static size_t completePrefix(const std::string& bytes);

private:
    const Tokenizer& tokenizer_;
    bool skipSpecial_;
    bool stripLeadingSpace_;
    bool atStart_ = true;
    std::string pending_;
};

} // namespace qm
