#include "llm/DecoderWeights.h"

#include "common/FormatError.h"

namespace qm::llm {

namespace {

std::vector<float> vectorOf(const Checkpoint& checkpoint, const std::string& name, int64_t size) {
    return toFloat32(checkpoint.require(name, {size}));
}

} // namespace

DecoderWeights DecoderWeights::load(const Checkpoint& checkpoint, const ModelConfig& c) {
    const int64_t hidden = c.hiddenSize;
    const int64_t qDim = int64_t{c.headCount} * c.headDim;
    const int64_t kvDim = int64_t{c.kvHeadCount} * c.headDim;
    const int64_t inter = c.intermediateSize;
    const auto linear = [&](const std::string& module, int64_t rows, int64_t cols) {
        return Linear::load(checkpoint, module, rows, cols, c.quantizationFor(module));
    };

    DecoderWeights w;
    w.embed = linear("model.embed_tokens", c.vocabSize, hidden);
    for (int i = 0; i < c.layerCount; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        DecoderLayer layer;
        layer.inputNorm = vectorOf(checkpoint, p + "input_layernorm.weight", hidden);
        layer.postNorm = vectorOf(checkpoint, p + "post_attention_layernorm.weight", hidden);
        layer.o = linear(p + "self_attn.o_proj", hidden, qDim);
        layer.down = linear(p + "mlp.down_proj", hidden, inter);
        if (c.architecture == Architecture::Qwen2) {
            layer.q = linear(p + "self_attn.q_proj", qDim, hidden);
            layer.k = linear(p + "self_attn.k_proj", kvDim, hidden);
            layer.v = linear(p + "self_attn.v_proj", kvDim, hidden);
            layer.qBias = vectorOf(checkpoint, p + "self_attn.q_proj.bias", qDim);
            layer.kBias = vectorOf(checkpoint, p + "self_attn.k_proj.bias", kvDim);
            layer.vBias = vectorOf(checkpoint, p + "self_attn.v_proj.bias", kvDim);
            layer.gate = linear(p + "mlp.gate_proj", inter, hidden);
            layer.up = linear(p + "mlp.up_proj", inter, hidden);
        } else {
            layer.qkv = linear(p + "self_attn.qkv_proj", qDim + 2 * kvDim, hidden);
            layer.gateUp = linear(p + "mlp.gate_up_proj", 2 * inter, hidden);
        }
        w.layers.push_back(std::move(layer));
    }
    w.finalNorm = vectorOf(checkpoint, "model.norm.weight", hidden);
    if (!c.tieWordEmbeddings || checkpoint.find("lm_head.weight")) {
        w.lmHead = linear("lm_head", c.vocabSize, hidden);
    }
    return w;
}

void DecoderWeights::pack(ThreadPool& pool) {
    for (DecoderLayer& l : layers) {
        if (l.q.rows() > 0) {
            if (Linear fused = Linear::fuse({&l.q, &l.k, &l.v}, pool); fused.rows() > 0) {
                l.qkv = std::move(fused);
                l.q = Linear();
                l.k = Linear();
                l.v = Linear();
            }
        }
        if (l.gate.rows() > 0) {
            if (Linear fused = Linear::fuse({&l.gate, &l.up}, pool); fused.rows() > 0) {
                l.gateUp = std::move(fused);
                l.gate = Linear();
                l.up = Linear();
            }
        }
        for (Linear* m : {&l.q, &l.k, &l.v, &l.qkv, &l.o, &l.gate, &l.up, &l.gateUp, &l.down}) {
            m->pack(pool);
        }
    }
    embed.pack(pool);
    lmHead.pack(pool);
}

size_t DecoderWeights::bytesPerToken() const {
    size_t bytes = head().byteSize();
    for (const DecoderLayer& l : layers) {
        for (const Linear* m : {&l.q, &l.k, &l.v, &l.qkv, &l.o, &l.gate, &l.up, &l.gateUp, &l.down}) {
            bytes += m->byteSize();
        }
    }
    return bytes;
}

} // namespace qm::llm
