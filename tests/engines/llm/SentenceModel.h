#pragma once
// Writes a crafted Qwen2 model in the mlx 4-bit layout whose answer to any prompt is a fixed sentence.
//
// Attention and MLP outputs are zero, so each step sees only the current token's embedding: a one-hot vector, one
// dimension per token of the chain. The untied lm_head maps that dimension to the next token of the chain with a
// margin no temperature can overcome, so sampling is as good as greedy. The chain starts at the line feed that ends
// the chat template's generation prompt and ends with <|im_end|>; any other token leads straight to <|im_end|>.
// The tokenizer is the byte-level fixture tokenizer with merges that make each piece of the sentence one token.

#include <filesystem>
#include <string>

namespace qm::llm::test {

struct SentenceModelSpec {
    // Split at spaces into pieces that keep their leading space, with ",", ".", "!" and "?" pieces of their own;
    // every piece must be distinct (at most 62).
    std::string sentence = "Hello from Quillmic, nicely formatted.";
    // The chat template writes the user message this many times, which makes the prompt, and its prefill, long:
    // the answer comes as late as a large model's would.
    int promptRepeats = 1;
};

void writeSentenceModel(const std::filesystem::path& folder, const SentenceModelSpec& spec = {});

} // namespace qm::llm::test
