#pragma once
// A language model loaded from a Hugging Face / mlx model folder (config.json, model.safetensors or its shards,
// tokenizer.json, tokenizer_config.json, generation_config.json where present), ready to render its chat template
// and to generate text.
//
//     auto model = qm::llm::Model::load(folder, /*threads=*/0);           // throws FormatError
//     std::string prompt = model->renderChat("tidy up: hello   world");
//     qm::llm::GenerationParams params;                                  // temperature 0.6, top-p 1, ...
//     params.maxTokens = 200;
//     auto result = model->generate(prompt, params, [](std::string_view chunk) {
//         std::cout << chunk;                                            // whole UTF-8 characters only
//         return true;                                                   // false stops at this chunk
//     });
//
// Thread safety: load once, then call from any thread. Generations on one model run one at a time (a second call
// waits for the first); renderChat and encode may run alongside them. The model keeps the keys and values of its
// last generation, so a prompt that starts like the previous one only prefills what differs.

#include "common/Safetensors.h"
#include "common/ThreadPool.h"
#include "common/Tokenizer.h"
#include "llm/ChatTemplate.h"
#include "llm/Decoder.h"
#include "llm/GenerationParams.h"
#include "llm/PromptCache.h"
#include "llm/Sampler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qm::llm {

struct GenerationResult {
    enum class Stop { EndOfSequence, TokenLimit, Cancelled };
    std::string text;            // every chunk handed out, concatenated
    std::vector<int32_t> tokens; // generated ids, without the end-of-sequence token
    Stop stop = Stop::TokenLimit;
    int64_t promptTokens = 0;
    int64_t cachedPromptTokens = 0; // taken from the previous generation's cache instead of prefilled
    double prefillSeconds = 0.0;
    double decodeSeconds = 0.0;
};

class Model {
public:
    // Receives each text chunk as it becomes complete; returning false cancels the generation there.
    using ChunkCallback = std::function<bool(std::string_view chunk)>;

    // threads: 0 = all cores. Throws FormatError for missing, malformed or unsupported files.
    static std::unique_ptr<Model> load(const std::filesystem::path& folder, unsigned threads = 0);

    // The chat template with one user message and no system message, ending with the assistant's generation prompt.
    std::string renderChat(std::string_view userMessage) const;
    // Text to token ids; special tokens written in the text become their ids.
    std::vector<int32_t> encode(std::string_view text) const;

    // A stop request ends the generation (as Cancelled) before its next prefill or decoding step.
    GenerationResult generate(std::string_view prompt, const GenerationParams& params,
                              const ChunkCallback& onChunk = {}, std::stop_token stop = {});
    GenerationResult generate(std::span<const int32_t> prompt, const GenerationParams& params,
                              const ChunkCallback& onChunk = {}, std::stop_token stop = {});

    const ModelConfig& config() const { return decoder_->config(); }
    const Decoder& decoder() const { return *decoder_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    const std::vector<int32_t>& eosTokenIds() const { return eosTokenIds_; }

private:
    Model(Checkpoint checkpoint, Tokenizer tokenizer, unsigned threads);

    Checkpoint checkpoint_;
    Tokenizer tokenizer_;
    ThreadPool pool_;
    std::unique_ptr<Decoder> decoder_;
    std::optional<ChatTemplate> chatTemplate_;
    std::string bosToken_;
    std::string eosToken_;
    std::vector<int32_t> eosTokenIds_;
    std::mutex generating_;
    PromptCache promptCache_; // guarded by generating_
};

} // namespace qm::llm
