#include "common/StreamingDetokenizer.h"

namespace qm {

StreamingDetokenizer::StreamingDetokenizer(const Tokenizer& tokenizer, bool skipSpecial, bool stripLeadingSpace)
    : tokenizer_(tokenizer), skipSpecial_(skipSpecial), stripLeadingSpace_(stripLeadingSpace) {}

size_t StreamingDetokenizer::completePrefix(const std::string& bytes) {
    // Look back at most three bytes for the lead byte of a character that is still missing continuation bytes.
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) {
            continue; // continuation byte: keep looking for its lead
        }
        const size_t length = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 1;
        return length > back ? n - back : n;
    }
    return n; // only stray continuation bytes: nothing will complete them
}

std::string StreamingDetokenizer::add(int32_t id) {
    if (skipSpecial_ && tokenizer_.isSpecial(id)) {
        return {};
    }
    pending_ += tokenizer_.tokenBytes(id);
    if (atStart_ && !pending_.empty()) {
        atStart_ = false;
        if (stripLeadingSpace_ && pending_[0] == ' ') {
            pending_.erase(0, 1);
        }
    }
    const size_t ready = completePrefix(pending_);
    std::string out = pending_.substr(0, ready);
    pending_.erase(0, ready);
    return out;
}

std::string StreamingDetokenizer::finish() {
    std::string out;
    if (!pending_.empty()) {
        out = "\xEF\xBF\xBD";
    }
    pending_.clear();
    return out;
}

} // namespace qm
