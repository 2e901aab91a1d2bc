#pragma once
// What the chat-template interpreter's stages share: its error and the bounds a template must stay within.

#include "common/FormatError.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::llm::chat_template {

[[noreturn]] inline void fail(const std::string& what) {
    throw FormatError("chat template: " + what);
}

// A template comes with a downloaded model: these bound what one can make the renderer do, far above what real
// chat templates need, so that a hostile or broken one fails with an error instead of exhausting the stack, the
// memory or the time of every formatting.
constexpr int maxNesting = 256;
constexpr int64_t maxLoopIterations = 100'000;
constexpr size_t maxText = size_t{1} << 20;
constexpr int64_t maxSteps = 20'000'000;

// Every string the renderer makes is bounded by the output's size.
inline void checkTextSize(size_t size) {
    if (size > maxText) {
        fail("text longer than " + std::to_string(maxText) + " bytes");
    }
}

inline void checkOverflow(bool overflowed) {
    if (overflowed) {
        fail("integer overflow");
    }
}

// Counts one level of nesting for as long as it lives.
class NestingGuard {
public:
    explicit NestingGuard(int& depth) : depth_(depth) {
        if (++depth_ > maxNesting) {
            fail("nested more than " + std::to_string(maxNesting) + " levels deep");
        }
    }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& depth_;
};

} // namespace qm::llm::chat_template
