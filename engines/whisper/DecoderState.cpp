#include "whisper/Ops.h"
#include "whisper/WhisperModel.h"

#include <stdexcept>

namespace qm::whisper {

namespace {

// out[hd] = softmax(q·K[0..count) * scale) · V for one head; keys/values rows are width apart.
void attendHead(const float* q, const float* keys, const float* values, size_t count, size_t width, size_t hd,
                float scale, float* scores, float* out) {
    for (size_t j = 0; j < count; ++j) {
        scores[j] = kernels::dot(q, keys + j * width, hd) * scale;
    }
    ops::softmax(scores, count);
    std::fill(out, out + hd, 0.0f);
    for (size_t j = 0; j < count; ++j) {
        kernels::axpy(scores[j], values + j * width, out, hd);
    }
}

} // namespace

DecoderState::DecoderState(const WhisperModel& model, std::span<const float> audio, ThreadPool& pool)
    : model_(model), pool_(pool) {
    const auto& cfg = model.config();
    const size_t d = size_t(cfg.width);
    const size_t t = size_t(cfg.audioContext);
    if (audio.size() != t * d) {
        throw std::invalid_argument("DecoderState: encoder output has the wrong size");
    }
    for (const auto& layer : model.decoderLayers) {
        crossKeys_.emplace_back(t * d);
        crossValues_.emplace_back(t * d);
        ops::apply(pool, audio.data(), t, layer.cross.key, crossKeys_.back().data());
        ops::apply(pool, audio.data(), t, layer.cross.value, crossValues_.back().data());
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
    if (n == 0 || tokens.size() == 0) {
        throw std::invalid_argument("DecoderState::forward: no tokens");
    }
    if (position_ + int(n) > cfg.textContext) {
        throw std::length_error("decoder context of " + std::to_string(cfg.textContext) + " tokens exceeded");
    }
    std::vector<float> x(n * d);
    const float embedScale = cfg.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    for (size_t i = 0; i < n; ++i) {
        if (tokens[i] < 0 || tokens[i] >= cfg.vocabSize) {
            throw std::out_of_range("token id " + std::to_string(tokens[i]) + " outside the vocabulary");
        }
        float* row = x.data() + i * d;
        const auto& e = model_.tokenEmbedding;
        if (e.dtype == DType::F16) {
            kernels::halfToFloat(static_cast<const uint16_t*>(e.data) + size_t(tokens[i]) * d, row, d);
        } else {
            std::copy_n(static_cast<const float*>(e.data) + size_t(tokens[i]) * d, d, row);
        }
        const float* pos = model_.decoderPositions.data() + size_t(position_ + int(i)) * d;
        for (size_t c = 0; c < d; ++c) {
            row[c] = row[c] * embedScale + pos[c];
        }
    }

    const size_t heads = size_t(cfg.decoderHeads);
    const size_t hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    const size_t audioLength = size_t(cfg.audioContext);
    std::vector<float> h(n * d), q(n * d), k(n * d), v(n * d), attended(n * d), mlp(n * size_t(cfg.decoderFfn));
    for (size_t l = 0; l < model_.decoderLayers.size(); ++l) {
        const auto& layer = model_.decoderLayers[l];
        // Causal self-attention over the cache.
        ops::layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.self.query, q.data());
        ops::apply(pool_, h.data(), n, layer.self.key, k.data());
        ops::apply(pool_, h.data(), n, layer.self.value, v.data());
        float* keys = selfKeys_[l].data();
        float* values = selfValues_[l].data();
        std::copy(k.begin(), k.end(), keys + size_t(position_) * d);
        std::copy(v.begin(), v.end(), values + size_t(position_) * d);
        pool_.parallelFor(n * heads, [&](size_t begin, size_t end) {
            std::vector<float> scores(size_t(cfg.textContext));
            for (size_t job = begin; job < end; ++job) {
                const size_t i = job / heads, head = job % heads;
                attendHead(q.data() + i * d + head * hd, keys + head * hd, values + head * hd,
                           size_t(position_) + i + 1, d, hd, scale, scores.data(), attended.data() + i * d + head * hd);
            }
        });
        ops::apply(pool_, attended.data(), n, layer.self.out, h.data());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += h[i];
        }
        // Cross-attention over the window's audio.
        ops::layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.cross.query, q.data());
        pool_.parallelFor(n * heads, [&](size_t begin, size_t end) {
            std::vector<float> scores(audioLength);
            for (size_t job = begin; job < end; ++job) {
                const size_t i = job / heads, head = job % heads;
                attendHead(q.data() + i * d + head * hd, crossKeys_[l].data() + head * hd,
                           crossValues_[l].data() + head * hd, audioLength, d, hd, scale, scores.data(),
                           attended.data() + i * d + head * hd);
            }
        });
        ops::apply(pool_, attended.data(), n, layer.cross.out, h.data());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += h[i];
        }
        ops::layerNorm(x.data(), n, d, layer.mlpNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.fc1, mlp.data());
        ops::gelu(mlp.data(), mlp.size());
        ops::apply(pool_, mlp.data(), n, layer.fc2, h.data());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += h[i];
        }
    }
    position_ += int(n);

    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] >= n) {
            throw std::out_of_range("DecoderState::forward: row outside the tokens");
        }
        ops::layerNorm(x.data() + rows[r] * d, 1, d, model_.decoderNorm, h.data() + r * d);
    }
    std::vector<float> logits(rows.size() * size_t(cfg.vocabSize));
    linear(pool_, h.data(), rows.size(), model_.tokenEmbedding, nullptr, logits.data());
    return logits;
}

} // namespace qm::whisper
