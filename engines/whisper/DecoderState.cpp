#include "whisper/Ops.h"
#include "whisper/WhisperModel.h"

#include <stdexcept>

namespace qm::whisper {

namespace {

// out[hd] = softmax(q·K[0..count) * scale) · V for one head; keys/values rows are width apart.
void attendHead(const float* q, const float* keys, const float* values, size_t count, size_t width, size_t hd,
                float scale, float* scores, float* out) {
    for (size_t j = 0; j < count; ++j) {
        const float* k = keys + j * width;
        float sum = 0;
        for (size_t i = 0; i < hd; ++i) {
            sum += q[i] * k[i];
        }
        scores[j] = sum;
    }
    vec::softmax(scores, count, scale);
    std::fill(out, out + hd, 0.0f);
    for (size_t j = 0; j < count; ++j) {
        const float* v = values + j * width;
        const float p = scores[j];
        for (size_t i = 0; i < hd; ++i) {
            out[i] += p * v[i];
        }
    }
}

} // namespace

DecoderState::DecoderState(const WhisperModel& model, std::span<const float> audio, ThreadPool& pool)
    : model_(model), pool_(pool) {
    const auto& cfg = model.config();
    const size_t d = size_t(cfg.width);
    const size_t t = size_t(cfg.audioContext);
    const size_t heads = size_t(cfg.decoderHeads);
    const size_t hd = d / heads;
    if (audio.size() != t * d) {
        throw std::invalid_argument("DecoderState: encoder output has the wrong size");
    }
    std::vector<float> kv(t * 2 * d);
    const GemmIsa isa = bestGemmIsa();
    for (const auto& layer : model.decoderLayers) {
        ops::apply(pool, audio.data(), t, layer.cross.keyValue, kv.data());
        crossKeys_.emplace_back(heads);
        crossValues_.emplace_back(heads);
        auto& keys = crossKeys_.back();
        auto& values = crossValues_.back();
        pool.parallelFor(heads * 2, [&](size_t begin, size_t end) {
            for (size_t job = begin; job < end; ++job) {
                const size_t head = job / 2;
                if (job % 2 == 0) {
                    keys[head].packFloats(kv.data() + head * hd, hd, t, 1, 2 * d, DType::F32, isa);
                } else {
                    values[head].packFloats(kv.data() + d + head * hd, t, hd, 2 * d, 1, DType::F32, isa);
                }
            }
        });
        selfKeys_.emplace_back(size_t(cfg.textContext) * d);
        selfValues_.emplace_back(size_t(cfg.textContext) * d);
    }
}

std::vector<float> DecoderState::forward(std::span<const int32_t> tokens, bool allLogits) {
    std::vector<size_t> rows;
    for (size_t i = allLogits ? 0 : tokens.size() - 1; i < tokens.size(); ++i) {
        rows.push_back(i);
    }
    return forward(tokens, rows);
}

std::vector<float> DecoderState::forward(std::span<const int32_t> tokens, const std::vector<size_t>& rows) {
    const auto& cfg = model_.config();
    const size_t n = tokens.size();
    const size_t d = size_t(cfg.width);
    if (n == 0) {
        throw std::invalid_argument("DecoderState::forward: no tokens");
    }
    if (position_ + int(n) > cfg.textContext) {
        throw std::length_error("decoder context of " + std::to_string(cfg.textContext) + " tokens exceeded");
    }
    for (size_t r : rows) {
        if (r >= n) {
            throw std::out_of_range("DecoderState::forward: row outside the tokens");
        }
    }
    std::vector<float> x(n * d);
    const float embedScale = cfg.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    for (size_t i = 0; i < n; ++i) {
        if (tokens[i] < 0 || tokens[i] >= cfg.vocabSize) {
            throw std::out_of_range("token id " + std::to_string(tokens[i]) + " outside the vocabulary");
        }
        float* row = x.data() + i * d;
        model_.tokenEmbedding.column(size_t(tokens[i]), row);
        const float* pos = model_.decoderPositions.data() + size_t(position_ + int(i)) * d;
        for (size_t c = 0; c < d; ++c) {
            row[c] = row[c] * embedScale + pos[c];
        }
    }

    const size_t heads = size_t(cfg.decoderHeads);
    const size_t hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    const size_t audioLength = size_t(cfg.audioContext);
    std::vector<float> h(n * d), qkv(n * 3 * d), attended(n * d), mlp(n * size_t(cfg.decoderFfn));
    for (size_t l = 0; l < model_.decoderLayers.size(); ++l) {
        const auto& layer = model_.decoderLayers[l];
        // Causal self-attention over the cache.
        ops::layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.self.qkv, qkv.data());
        float* keys = selfKeys_[l].data();
        float* values = selfValues_[l].data();
        for (size_t i = 0; i < n; ++i) {
            const float* row = qkv.data() + i * 3 * d;
            std::copy_n(row + d, d, keys + (size_t(position_) + i) * d);
            std::copy_n(row + 2 * d, d, values + (size_t(position_) + i) * d);
        }
        pool_.parallelFor(n * heads, [&](size_t begin, size_t end) {
            thread_local std::vector<float> scores;
            scores.resize(size_t(cfg.textContext));
            for (size_t job = begin; job < end; ++job) {
                const size_t i = job / heads, head = job % heads;
                attendHead(qkv.data() + i * 3 * d + head * hd, keys + head * hd, values + head * hd,
                           size_t(position_) + i + 1, d, hd, scale, scores.data(), attended.data() + i * d + head * hd);
            }
        });
        ops::apply(pool_, attended.data(), n, layer.self.out, x.data(), true);
        // Cross-attention over the window's audio: per head, the scores and the weighted sum of the values
        // are one product each.
        ops::layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.cross.query, qkv.data());
        pool_.parallelFor(heads, [&](size_t begin, size_t end) {
            thread_local std::vector<float> scores;
            if (scores.size() < n * audioLength) {
                scores.resize(n * audioLength);
            }
            for (size_t head = begin; head < end; ++head) {
                gemmSerial(qkv.data() + head * hd, d, n, crossKeys_[l][head], scores.data(), audioLength);
                for (size_t i = 0; i < n; ++i) {
                    vec::softmax(scores.data() + i * audioLength, audioLength, scale);
                }
                gemmSerial(scores.data(), audioLength, n, crossValues_[l][head], attended.data() + head * hd, d);
            }
        });
        ops::apply(pool_, attended.data(), n, layer.cross.out, x.data(), true);
        ops::layerNorm(x.data(), n, d, layer.mlpNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.fc1, mlp.data(), false, Epilogue::Gelu);
        ops::apply(pool_, mlp.data(), n, layer.fc2, x.data(), true);
    }
    position_ += int(n);

    for (size_t r = 0; r < rows.size(); ++r) {
        ops::layerNorm(x.data() + rows[r] * d, 1, d, model_.decoderNorm, h.data() + r * d);
    }
    std::vector<float> logits(rows.size() * size_t(cfg.vocabSize));
    gemm(pool_, h.data(), d, rows.size(), model_.tokenEmbedding, logits.data(), size_t(cfg.vocabSize));
    return logits;
}

} // namespace qm::whisper
