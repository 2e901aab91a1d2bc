#pragma once
// The weights of a Qwen2 or Phi-3 decoder, read from the tensors of an mlx / Hugging Face checkpoint:
//   model.embed_tokens, model.layers.N.{input_layernorm, post_attention_layernorm},
//   Qwen2: self_attn.{q,k,v}_proj (with biases), self_attn.o_proj, mlp.{gate,up,down}_proj;
//   Phi-3: self_attn.qkv_proj and mlp.gate_up_proj fused, self_attn.o_proj, mlp.down_proj;
//   model.norm, and lm_head unless the head is tied to the embeddings.
// Quantised modules hold weight/scales/biases; the views point into the checkpoint, which must outlive them.

#include "common/Safetensors.h"
#include "common/ThreadPool.h"
#include "llm/Linear.h"
#include "llm/ModelConfig.h"

#include <vector>

namespace qm::llm {

struct DecoderLayer {
    std::vector<float> inputNorm; // [hidden]
    std::vector<float> postNorm;  // [hidden]
    Linear q, k, v;               // Qwen2: [heads*headDim | kvHeads*headDim][hidden]
    std::vector<float> qBias, kBias, vBias;
    Linear qkv;    // Phi-3: q, k and v stacked by rows
    Linear o;      // [hidden][heads*headDim]
    Linear gate;   // Qwen2: [intermediate][hidden]
    Linear up;     // Qwen2: [intermediate][hidden]
    Linear gateUp; // Phi-3: gate rows then up rows
    Linear down;   // [hidden][intermediate]
};

struct DecoderWeights {
    Linear embed; // [vocab][hidden]
    std::vector<DecoderLayer> layers;
    std::vector<float> finalNorm; // [hidden]
    Linear lmHead;                // [vocab][hidden]; empty when tied to embed

    // Throws FormatError naming the missing or misshapen tensor.
    static DecoderWeights load(const Checkpoint& checkpoint, const ModelConfig& config);

    const Linear& head() const { return lmHead.rows() > 0 ? lmHead : embed; }
    // Repacks the quantised matrices for the integer kernels and stacks q/k/v and gate/up, so each layer's two
    // inputs are quantised and read once. Done once, before the first forward pass.
    void pack(ThreadPool& pool);

    // Weight bytes one decoded token reads: every layer's matrices and the head (one embedding row is negligible).
    size_t bytesPerToken() const;
};

} // namespace qm::llm
