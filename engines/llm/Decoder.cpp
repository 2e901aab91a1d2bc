#include "llm/Decoder.h"

#include "llm/MatrixKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qm::llm {

namespace {

void rmsNorm(const float* x, const float* weight, int64_t n, float eps, float* out) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        sum += double(x[i]) * x[i];
    }
    const float inv = 1.0f / std::sqrt(static_cast<float>(sum / static_cast<double>(n)) + eps);
    for (int64_t i = 0; i < n; ++i) {
        out[i] = x[i] * inv * weight[i];
    }
}

// Rotate-half layout: dimension i pairs with i + rotaryDim / 2.
void rope(float* head, const float* cosines, const float* sines, int half) {
    for (int i = 0; i < half; ++i) {
        const float a = head[i];
        const float b = head[i + half];
        head[i] = a * cosines[i] - b * sines[i];
        head[i + half] = b * cosines[i] + a * sines[i];
    }
}

void addBiases(const DecoderLayer& w, int64_t n, int64_t qDim, int64_t kvDim, float* q, float* keys, float* values) {
    for (int64_t t = 0; t < n; ++t) {
        for (int64_t i = 0; i < qDim; ++i) {
            q[t * qDim + i] += w.qBias[i];
        }
        for (int64_t i = 0; i < kvDim; ++i) {
            keys[t * kvDim + i] += w.kBias[i];
            values[t * kvDim + i] += w.vBias[i];
        }
    }
}

uint64_t nextDecoderId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

float silu(float x) {
    return x / (1.0f + std::exp(-x));
}

} // namespace

Decoder::Decoder(ModelConfig config, DecoderWeights weights, ThreadPool& pool)
    : config_(std::move(config)), weights_(std::move(weights)), id_(nextDecoderId()), pool_(pool) {
    weights_.pack(pool_);
}

void Decoder::attention(const float* q, const KvCache::Layer& layer, int64_t start, int64_t tokens, float* out) const {
    const int heads = config_.headCount;
    const int hd = config_.headDim;
    const int group = heads / config_.kvHeadCount;
    const int64_t kvDim = int64_t{config_.kvHeadCount} * hd;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    pool_.parallelFor(static_cast<size_t>(tokens * heads), [&](size_t begin, size_t end) {
        std::vector<float> scores;
        for (size_t task = begin; task < end; ++task) {
            const int64_t t = static_cast<int64_t>(task / static_cast<size_t>(heads));
            const int h = static_cast<int>(task % static_cast<size_t>(heads));
            const int64_t kvOffset = int64_t{h / group} * hd;
            const int64_t visible = start + t + 1;
            const float* qh = q + (t * heads + h) * hd;
            scores.resize(static_cast<size_t>(visible));
            float best = -INFINITY;
            for (int64_t j = 0; j < visible; ++j) {
                scores[j] = kernels::dot(qh, layer.keys.data() + j * kvDim + kvOffset, hd) * scale;
                best = std::max(best, scores[j]);
            }
            float total = 0.0f;
            for (int64_t j = 0; j < visible; ++j) {
                scores[j] = std::exp(scores[j] - best);
                total += scores[j];
            }
            float* oh = out + (t * heads + h) * hd;
            std::fill(oh, oh + hd, 0.0f);
            for (int64_t j = 0; j < visible; ++j) {
                kernels::axpy(scores[j] / total, layer.values.data() + j * kvDim + kvOffset, oh, hd);
            }
        }
    });
}

std::vector<float> Decoder::forward(std::span<const int32_t> tokens, KvCache& cache) const {
    const ModelConfig& c = config_;
    const auto n = static_cast<int64_t>(tokens.size());
    if (n == 0) {
        throw std::invalid_argument("forward pass without tokens");
    }
    const int64_t hidden = c.hiddenSize;
    const int hd = c.headDim;
    const int64_t qDim = int64_t{c.headCount} * hd;
    const int64_t kvDim = int64_t{c.kvHeadCount} * hd;
    const int64_t inter = c.intermediateSize;
    const int64_t start = cache.length;

    std::vector<float> x(static_cast<size_t>(n * hidden));
    for (int64_t t = 0; t < n; ++t) {
        if (tokens[t] < 0 || tokens[t] >= c.vocabSize) {
            throw std::out_of_range("token id " + std::to_string(tokens[t]) + " outside the vocabulary");
        }
        weights_.embed.row(tokens[t], x.data() + t * hidden);
    }

    // Phi-3 switches to its long-context factors once the sequence grows past the trained length; positions
    // already in the cache keep the rotation they were stored with.
    const int half = c.rotaryDim / 2;
    const std::vector<float> inv = c.ropeInverseFrequencies(start + n);
    std::vector<float> cosines(static_cast<size_t>(n * half));
    std::vector<float> sines(static_cast<size_t>(n * half));
    for (int64_t t = 0; t < n; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = static_cast<double>(start + t) * inv[i];
            cosines[t * half + i] = static_cast<float>(std::cos(angle)) * c.ropeAttentionFactor;
            sines[t * half + i] = static_cast<float>(std::sin(angle)) * c.ropeAttentionFactor;
        }
    }

    std::vector<float> h(static_cast<size_t>(n * hidden));
    std::vector<float> q(static_cast<size_t>(n * qDim));
    std::vector<float> attended(static_cast<size_t>(n * qDim));
    std::vector<float> projected(static_cast<size_t>(n * hidden));
    std::vector<float> gate(static_cast<size_t>(n * inter));
    std::vector<float> up(static_cast<size_t>(n * inter));
    std::vector<float> fused;

    for (int l = 0; l < c.layerCount; ++l) {
        const DecoderLayer& w = weights_.layers[l];
        KvCache::Layer& kv = cache.layers[l];
        kv.keys.resize(static_cast<size_t>((start + n) * kvDim));
        kv.values.resize(static_cast<size_t>((start + n) * kvDim));
        float* keys = kv.keys.data() + start * kvDim;
        float* values = kv.values.data() + start * kvDim;

        for (int64_t t = 0; t < n; ++t) {
            rmsNorm(x.data() + t * hidden, w.inputNorm.data(), hidden, c.rmsNormEps, h.data() + t * hidden);
        }
        if (w.qkv.rows() > 0) {
            const int64_t rows = qDim + 2 * kvDim;
            fused.resize(static_cast<size_t>(n * rows));
            w.qkv.matMul(h.data(), n, fused.data(), pool_);
            for (int64_t t = 0; t < n; ++t) {
                const float* row = fused.data() + t * rows;
                std::copy_n(row, qDim, q.data() + t * qDim);
                std::copy_n(row + qDim, kvDim, keys + t * kvDim);
                std::copy_n(row + qDim + kvDim, kvDim, values + t * kvDim);
            }
            if (!w.qBias.empty()) {
                addBiases(w, n, qDim, kvDim, q.data(), keys, values);
            }
        } else {
            w.q.matMul(h.data(), n, q.data(), pool_);
            w.k.matMul(h.data(), n, keys, pool_);
            w.v.matMul(h.data(), n, values, pool_);
            addBiases(w, n, qDim, kvDim, q.data(), keys, values);
        }
        for (int64_t t = 0; t < n; ++t) {
            for (int head = 0; head < c.headCount; ++head) {
                rope(q.data() + t * qDim + int64_t{head} * hd, &cosines[t * half], &sines[t * half], half);
            }
            for (int head = 0; head < c.kvHeadCount; ++head) {
                rope(keys + t * kvDim + int64_t{head} * hd, &cosines[t * half], &sines[t * half], half);
            }
        }
        attention(q.data(), kv, start, n, attended.data());
        w.o.matMul(attended.data(), n, projected.data(), pool_);
        for (int64_t i = 0; i < n * hidden; ++i) {
            x[i] += projected[i];
        }

        for (int64_t t = 0; t < n; ++t) {
            rmsNorm(x.data() + t * hidden, w.postNorm.data(), hidden, c.rmsNormEps, h.data() + t * hidden);
        }
        if (w.gateUp.rows() > 0) {
            fused.resize(static_cast<size_t>(n * 2 * inter));
            w.gateUp.matMul(h.data(), n, fused.data(), pool_);
            for (int64_t t = 0; t < n; ++t) {
                std::copy_n(fused.data() + t * 2 * inter, inter, gate.data() + t * inter);
                std::copy_n(fused.data() + t * 2 * inter + inter, inter, up.data() + t * inter);
            }
        } else {
            w.gate.matMul(h.data(), n, gate.data(), pool_);
            w.up.matMul(h.data(), n, up.data(), pool_);
        }
        for (int64_t i = 0; i < n * inter; ++i) {
            gate[i] = silu(gate[i]) * up[i];
        }
        w.down.matMul(gate.data(), n, projected.data(), pool_);
        for (int64_t i = 0; i < n * hidden; ++i) {
            x[i] += projected[i];
        }
    }
    cache.length = start + n;

    std::vector<float> last(static_cast<size_t>(hidden));
    rmsNorm(x.data() + (n - 1) * hidden, weights_.finalNorm.data(), hidden, c.rmsNormEps, last.data());
    std::vector<float> logits(static_cast<size_t>(c.vocabSize));
    weights_.head().matVec(last.data(), logits.data(), pool_);
    return logits;
}

} // namespace qm::llm
