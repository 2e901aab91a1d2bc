// The timestamp rules of decoding and where a window decoded with timestamps is cut, on a toy vocabulary.
#include "whisper/WindowDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Ids 0-9 are text, 10 <|endoftext|>, 11 <|notimestamps|>, 12-19 the timestamps 0.00-0.14.
constexpr int32_t endOfText = 10, noTimestamps = 11, timestampBegin = 12, vocab = 20;

std::vector<int32_t> allowed(std::vector<float> logits, const std::vector<int32_t>& sampled) {
    qm::whisper::applyTimestampRules(logits, sampled, timestampBegin, endOfText, noTimestamps);
    std::vector<int32_t> ids;
    for (int32_t id = 0; id < vocab; ++id) {
        if (std::isfinite(logits[size_t(id)])) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    for (int32_t id = from; id <= to; ++id) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<int32_t> join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(TimestampRules, NextTokenKeepsSegmentsWellFormed) {
    // Text and the end of text likelier than all timestamps together, so the rule that forces them stays out of
    // the way.
    std::vector<float> confident(vocab, 0.0f);
    confident[5] = 4.0f;
    confident[endOfText] = 3.0f;
    const std::vector<float> flat(vocab, 0.0f);
    struct Case {
        const char* name;
        const std::vector<float>& logits;
        std::vector<int32_t> sampled, allowed;
    };
    const Case cases[] = {
        {"the window opens with a timestamp", confident, {}, range(12, 19)},
        {"text follows an opening timestamp", confident, {12}, range(0, 10)},
        {"a segment closes after it opened", confident, {12, 3}, join(range(0, 10), range(13, 19))},
        {"after a close the next segment opens there or later, or the text ends",
         confident,
         {12, 3, 15},
         join({10}, range(15, 19))},
        {"text follows a close and an open", confident, {12, 3, 15, 15}, range(0, 10)},
        {"timestamps never go back", confident, {12, 3, 15, 15, 4}, join(range(0, 10), range(16, 19))},
        {"timestamps likelier together than any text are forced", flat, {12, 3}, range(13, 19)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(c.logits, c.sampled), c.allowed) << c.name;
    }
}

TEST(TimestampRules, WindowIsCutAfterItsLastCompleteSegment) {
    constexpr int window = 3000, framesPerTimestamp = 2;
    struct Case {
        const char* name;
        std::vector<int32_t> tokens;
        size_t keep;
        int frames;
    };
    const Case cases[] = {
        {"no timestamps", {1, 2, 3}, 3, window},
        {"nothing decoded", {}, 0, window},
        {"one segment left open", {12, 1, 2}, 3, window},
        {"the last segment closed before the end of text", {12, 1, 2, 17}, 4, window},
        {"a segment cut by the edge is decoded again", {12, 1, 17, 18, 2, 3}, 3, 10},
        {"the later of two boundaries", {12, 1, 14, 14, 2, 16, 17, 3}, 6, 8},
        {"a boundary at 0 would not move on", {12, 12, 1}, 3, window},
        {"a boundary past the window", {12, 1, 12 + 1600, 12 + 1601, 2}, 3, window},
    };
    for (const auto& c : cases) {
        const auto cut = qm::whisper::cutAtLastBoundary(c.tokens, timestampBegin, window, framesPerTimestamp);
        EXPECT_EQ(cut.keep, c.keep) << c.name;
        EXPECT_EQ(cut.frames, c.frames) << c.name;
    }
}
