#pragma once

// Whisper's transformer (Hugging Face checkpoint layout): the audio encoder and the text decoder.
//
//   auto model = WhisperModel::load(folder);                 // config.json + model.safetensors (f16/f32/bf16)
//   std::vector<float> audio = model.encode(melWindow, pool); // [audioContext][width]
//   DecoderState state(model, audio, pool);                  // cross-attention keys/values, once per window
//   std::vector<float> logits = state.forward(tokens);       // [vocab] for the last token
//
// Weights are read-only after load: several DecoderStates may run at once on different threads.

#include "common/Kernels.h"
#include "common/Safetensors.h"
#include "common/ThreadPool.h"
#include "whisper/WhisperConfig.h"

#include <memory>
#include <span>
#include <vector>

namespace qm::whisper {

struct Linear {
    MatrixRef weight;        // [out][in]
    std::vector<float> bias; // [out], empty when the layer has none
};

struct LayerNorm {
    std::vector<float> weight, bias; // [width]
};

struct Attention {
    Linear query, key, value, out; // key has no bias
};

struct EncoderLayer {
    LayerNorm attentionNorm, mlpNorm;
    Attention attention;
    Linear fc1, fc2;
};

struct DecoderLayer {
    LayerNorm selfNorm, crossNorm, mlpNorm;
    Attention self, cross;
    Linear fc1, fc2;
};

class WhisperModel {
public:
    // Throws FormatError for a missing file, a missing tensor or one of the wrong shape.
    static std::unique_ptr<WhisperModel> load(const std::filesystem::path& folder);

    const ModelConfig& config() const { return config_; }

    // mel: [melBands][3000] → [audioContext][width]
    std::vector<float> encode(std::span<const float> mel, ThreadPool& pool) const;

private:
    friend class DecoderState;
    WhisperModel() = default;
    const float* ownedCopy(const Tensor& t);
    Linear linear(const Checkpoint& c, const std::string& name, int64_t out, int64_t in, bool bias);
    LayerNorm layerNorm(const Checkpoint& c, const std::string& name);
    Attention attention(const Checkpoint& c, const std::string& name);

    ModelConfig config_;
    std::unique_ptr<Checkpoint> checkpoint_;
    std::vector<std::vector<float>> owned_; // weights converted from bf16

    Linear conv1, conv2;                 // as [width][in * 3]
    std::vector<float> encoderPositions; // [audioContext][width]
    std::vector<EncoderLayer> encoderLayers;
    LayerNorm encoderNorm;

    MatrixRef tokenEmbedding;            // [vocab][width], also the output projection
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
    std::vector<std::vector<float>> crossKeys_, crossValues_; // [layer][audioContext][width]
    std::vector<std::vector<float>> selfKeys_, selfValues_;   // [layer][textContext][width]
};

} // namespace qm::whisper
