#include "whisper/Ops.h"
#include "whisper/WhisperModel.h"

#include <algorithm>
#include <atomic>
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
    // Written whole by the product before it is read: left uninitialised, as zeroing 15 MB costs a pass.
    const std::unique_ptr<float[]> kvBuffer(new float[t * 2 * d]);
    float* kvData = kvBuffer.get();
    const GemmIsa isa = bestGemmIsa();
    const size_t chunks = (t + crossChunk - 1) / crossChunk;
    for (const auto& layer : model.decoderLayers) {
        ops::apply(pool, audio.data(), t, layer.cross.keyValue, kvData);
        crossKeys_.emplace_back(heads * chunks);
        crossValues_.emplace_back(heads * chunks);
        auto& keys = crossKeys_.back();
        auto& values = crossValues_.back();
        pool.parallelFor(heads * chunks * 2, [&](size_t begin, size_t end) {
            for (size_t job = begin; job < end; ++job) {
                const size_t piece = job / 2, head = piece / chunks, t0 = piece % chunks * crossChunk;
                const size_t length = std::min(crossChunk, t - t0);
                const float* at = kvData + t0 * 2 * d + head * hd;
                if (job % 2 == 0) {
                    keys[piece].packFloats(at, hd, length, 1, 2 * d, DType::F32, isa);
                } else {
                    values[piece].packFloats(at + d, length, hd, 2 * d, 1, DType::F32, isa);
                }
            }
        });
        // Rows are written as tokens are fed and read only once written: uninitialised, so the pages of the
        // context a window's few tokens never reach are not touched.
        selfKeys_.emplace_back(new float[size_t(cfg.textContext) * d]);
        selfValues_.emplace_back(new float[size_t(cfg.textContext) * d]);
    }
}

void DecoderState::crossAttend(size_t l, const float* queries, size_t n, float* out) {
    const auto& cfg = model_.config();
    const size_t d = size_t(cfg.width);
    const size_t t = size_t(cfg.audioContext);
    const size_t heads = size_t(cfg.decoderHeads);
    const size_t hd = d / heads;
    const size_t chunks = (t + crossChunk - 1) / crossChunk;
    const size_t pieces = heads * chunks;
    const float scale = 1.0f / std::sqrt(float(hd));
    // Per piece and row: the chunk's weighted values (normalised within the chunk), its largest scaled score
    // and its sum of exponentials relative to that.
    crossPartial_.resize(pieces * n * hd);
    crossPeak_.resize(pieces * n);
    crossSum_.resize(pieces * n);
    std::atomic<size_t> next{0};
    pool_.parallelFor(pool_.size(), [&](size_t, size_t) {
        thread_local std::vector<float> scores;
        if (scores.size() < n * crossChunk) {
            scores.resize(n * crossChunk);
        }
        for (size_t piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
            const size_t head = piece / chunks;
            const size_t length = crossKeys_[l][piece].columns();
            gemmSerial(queries + head * hd, d, n, crossKeys_[l][piece], scores.data(), length);
            for (size_t i = 0; i < n; ++i) {
                float* row = scores.data() + i * length;
                const size_t top = size_t(std::max_element(row, row + length) - row);
                crossPeak_[piece * n + i] = row[top] * scale;
                vec::softmax(row, length, scale);
                // The largest score's exponential is 1 before the normalisation.
                crossSum_[piece * n + i] = 1.0f / row[top];
            }
            gemmSerial(scores.data(), length, n, crossValues_[l][piece], crossPartial_.data() + piece * n * hd, hd);
        }
    });
    for (size_t i = 0; i < n; ++i) {
        for (size_t head = 0; head < heads; ++head) {
            float peak = -INFINITY;
            for (size_t c = 0; c < chunks; ++c) {
                peak = std::max(peak, crossPeak_[(head * chunks + c) * n + i]);
            }
            float* o = out + i * d + head * hd;
            std::fill(o, o + hd, 0.0f);
            float total = 0;
            for (size_t c = 0; c < chunks; ++c) {
                const size_t at = (head * chunks + c) * n + i;
                const float w = crossSum_[at] * std::exp(crossPeak_[at] - peak);
                total += w;
                const float* part = crossPartial_.data() + at * hd;
                for (size_t j = 0; j < hd; ++j) {
                    o[j] += w * part[j];
                }
            }
            const float inv = 1.0f / total;
            for (size_t j = 0; j < hd; ++j) {
                o[j] *= inv;
            }
        }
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
    std::vector<float> h(n * d), qkv(n * 3 * d), attended(n * d), mlp(n * size_t(cfg.decoderFfn));
    for (size_t l = 0; l < model_.decoderLayers.size(); ++l) {
        const auto& layer = model_.decoderLayers[l];
        // Causal self-attention over the cache.
        ops::layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.self.qkv, qkv.data());
        float* keys = selfKeys_[l].get();
        float* values = selfValues_[l].get();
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
        // Cross-attention over the window's audio.
        ops::layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        ops::apply(pool_, h.data(), n, layer.cross.query, qkv.data());
        crossAttend(l, qkv.data(), n, attended.data());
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
