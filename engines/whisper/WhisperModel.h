#pragma once

// Whisper's transformer (Hugging Face checkpoint layout): the audio encoder and the text decoder.
//
//   auto model = WhisperModel::load(folder);                 // config.json + model.safetensors (f16/f32/bf16)
//   std::vector<float> audio = model.encode(melWindow, pool); // [audioContext][width]
//   DecoderState state(model, audio, pool);                  // cross-attention keys/values, once per window
//   std::vector<float> logits = state.forward(tokens);       // [vocab] for the last token
//
// Weights are packed for the matrix kernels at load (in their stored type) and the file is released, so a
// loaded model holds one copy of its weights. They are read-only after load: several DecoderStates may run
// at once on different threads. The products over a whole window (the encoder's, and the cross-attention's
// keys and values made from its output) run on the path measured fastest on this CPU (windowGemmPath): in bfloat16
// where that is the fastest, their weights then rounded to bfloat16 at load. The decoder's token-by-token products keep
// the stored weights in float32 arithmetic: they are bound by reading the weights, not by the multiply-adds.

#include "common/Gemm.h"
#include "common/Safetensors.h"
#include "common/ThreadPool.h"
#include "whisper/WhisperConfig.h"

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qm::whisper {

struct Linear {
    PackedMatrix weight;     // rows() = in, columns() = out
    std::vector<float> bias; // [out], empty when the layer has none
    const float* biasData() const { return bias.empty() ? nullptr : bias.data(); }
};

struct LayerNorm {
    std::vector<float> weight, bias; // [width]
};

struct SelfAttention {
    Linear qkv, out; // qkv: the query, key and value projections side by side ([3 · width] outputs)
};

struct CrossAttention {
    Linear query, keyValue, out; // keyValue: [2 · width] outputs, applied once per window
};

struct EncoderLayer {
    LayerNorm attentionNorm, mlpNorm;
    SelfAttention attention;
    Linear fc1, fc2;
};

struct DecoderLayer {
    LayerNorm selfNorm, crossNorm, mlpNorm;
    SelfAttention self;
    CrossAttention cross;
    Linear fc1, fc2;
};

class WhisperModel {
public:
    // Throws FormatError for a missing file, a missing tensor or one of the wrong shape; std::invalid_argument
    // for a precision the CPU lacks. The window's products run on the fastest path of windowPrecision. With a
    // pool, the layers are packed on its threads.
    static std::unique_ptr<WhisperModel> load(const std::filesystem::path& folder,
                                              GemmPrecision windowPrecision = fastestGemmPrecision(),
                                              ThreadPool* pool = nullptr);

    const ModelConfig& config() const { return config_; }
    GemmPrecision windowPrecision() const { return windowPath_.precision; }
    GemmPath windowPath() const { return windowPath_; }

    // mel: [melBands][3000] → [audioContext][width]
    std::vector<float> encode(std::span<const float> mel, ThreadPool& pool) const;

private:
    friend class DecoderState;
    WhisperModel() = default;
    // The named projections ({name}.weight, .bias) packed side by side in one matrix; `biased` says which
    // of them have a bias.
    Linear linear(const Checkpoint& c, const std::vector<std::string>& names, int64_t out, int64_t in,
                  const std::vector<bool>& biased, GemmPath path = {bestGemmIsa(), GemmPrecision::F32});
    LayerNorm layerNorm(const Checkpoint& c, const std::string& name);
    SelfAttention selfAttention(const Checkpoint& c, const std::string& name, GemmPath path);
    CrossAttention crossAttention(const Checkpoint& c, const std::string& name);

    ModelConfig config_;
    GemmPath windowPath_;

    // The encoder's activations, kept from window to window: faulting in some 80 MB of fresh pages for every
    // window cost about 6 % of its time. Used by one encode at a time; one running alongside gets its own.
    struct EncoderWorkspace {
        std::vector<float> x, h, qkv, attended, mlp;
        std::vector<PackedMatrix> keys, values;
    };
    mutable std::mutex workspaceMutex_;
    mutable std::unique_ptr<EncoderWorkspace> workspace_;

    Linear conv1, conv2;                 // as [width][in * 3]
    std::vector<float> encoderPositions; // [audioContext][width]
    std::vector<EncoderLayer> encoderLayers;
    LayerNorm encoderNorm;

    PackedMatrix tokenEmbedding;         // [width] × [vocab]: the output projection; its columns embed
    std::vector<float> decoderPositions; // [textContext][width]
    std::vector<DecoderLayer> decoderLayers;
    LayerNorm decoderNorm;
};

// One window's decoding: cross-attention keys and values and the growing self-attention cache.
class DecoderState {
public:
    DecoderState(const WhisperModel& model, std::span<const float> audio, ThreadPool& pool);

    int position() const { return position_; }
    // Feeds tokens after those fed so far; returns the logits of every fed token when allLogits, else of the
    // last one ([n or 1][vocab]). Throws std::length_error beyond the text context.
    std::vector<float> forward(std::span<const int32_t> tokens, bool allLogits = false);
    // As forward, returning the logits of the given rows of tokens only ([rows.size()][vocab]).
    std::vector<float> forward(std::span<const int32_t> tokens, const std::vector<size_t>& rows);
    // Forgets the tokens from position on (keeps the cross-attention keys and values).
    void truncate(int position) { position_ = std::min(position_, position); }

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    int position_ = 0;
    // Cross-attention of the fed tokens' queries ([n][width], rows width apart) into out ([n][width]).
    void crossAttend(size_t layer, const float* queries, size_t n, float* out);

    // Audio positions per piece of the cross-attention: heads × pieces gives every core work even for models
    // with few heads.
    static constexpr size_t crossChunk = 512;
    // Per layer, head and chunk of crossChunk positions: keys as [headDim] × [positions] and values as
    // [positions] × [headDim], so a piece's scores and its weighted sum are one product each. Float32: a
    // float16 cache moves the logits by over 1e-3 (relative), ten times what the reference implementation
    // tolerates.
    std::vector<std::vector<PackedMatrix>> crossKeys_, crossValues_;
    std::vector<float> crossPartial_, crossPeak_, crossSum_;
    std::vector<std::unique_ptr<float[]>> selfKeys_, selfValues_; // [layer][textContext][width]
};

} // namespace qm::whisper
