#pragma once

// Whisper speech recognition on the CPU from a Hugging Face model folder.
//
//   auto recognizer = qm::whisper::Recognizer::load(folder, {.prewarm = true});   // throws FormatError
//   qm::whisper::DecodingOptions options;
//   options.language = "de";
//   options.skipSpecialTokens = true;
//   options.withoutTimestamps = true;
//   for (const auto& result : recognizer->transcribe(samples16k, options)) {
//       std::cout << result.text << '\n';
//   }
//
// The folder holds config.json, model.safetensors (or shards with model.safetensors.index.json),
// tokenizer.json, and optionally generation_config.json and preprocessor_config.json.
//
// Thread safety: a Recognizer is immutable after load except for its worker pool; transcribe() calls are
// serialised internally, so several threads may share one recognizer (calls then run one after another).
// The recogniser may be destroyed only when no transcribe() runs.

#include "common/ThreadPool.h"
#include "common/Tokenizer.h"
#include "whisper/DecodingOptions.h"
#include "whisper/WhisperConfig.h"
#include "whisper/WhisperModel.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace qm::whisper {

struct LoadOptions {
    bool prewarm = false;                               // run one short pass so the first dictation is not slow
    unsigned threads = 0;                               // 0: all cores
    std::optional<std::filesystem::path> tokenizerFile; // absent: <model folder>/tokenizer.json
    // The encoder's products: bfloat16 where the CPU has them (QUILLMIC_GEMM_ISA=avx512 turns them off).
    GemmPrecision windowPrecision = fastestGemmPrecision();
};

class Recognizer {
public:
    static constexpr int maxTokenContext = 224;

    static std::unique_ptr<Recognizer> load(const std::filesystem::path& modelFolder, const LoadOptions& options = {});

    const std::filesystem::path& modelFolder() const { return folder_; }
    const Tokenizer* tokenizer() const { return &tokenizer_; }
    int32_t specialTokenBegin() const { return ids_.endOfText; }
    const ModelConfig& config() const { return model_->config(); }
    const WhisperModel& model() const { return *model_; }

    // samples16k: mono 16 kHz in [-1, 1]. One result per 30 s window that holds speech. Throws
    // std::invalid_argument for an empty array or non-finite samples, Cancelled when *cancel turns true.
    std::vector<TranscriptionResult> transcribe(std::span<const float> samples16k, const DecodingOptions& options,
                                                const std::atomic<bool>* cancel = nullptr);

    // Language probabilities of the first 30 s, most likely first.
    std::vector<std::pair<std::string, float>> detectLanguage(std::span<const float> samples16k);

private:
    Recognizer() = default;

    std::filesystem::path folder_;
    std::unique_ptr<WhisperModel> model_;
    Tokenizer tokenizer_;
    GenerationConfig ids_;
    std::unique_ptr<ThreadPool> pool_;
    unsigned threads_ = 1;
    std::mutex mutex_;
};

} // namespace qm::whisper
