#include "llm/Decoder.h"

#include "llm/DecoderKernels.h"
#include "llm/FloatBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qm::llm {

namespace {

uint64_t nextDecoderId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

// The activations of one forward pass, kept per calling thread so decoding a token allocates nothing.
struct Activations {
    FloatBuffer x, h, fused, q, k, attended, projected, gate, up, act, cosines, sines, scores;
};

Activations& activations() {
    static thread_local Activations a;
    return a;
}

// Below about this many floats of a layer's keys (some 64 positions of two heads of 128), a decoded token's
// attention is quicker in the caller than spread over the pool in two calls.
constexpr int64_t attentionKeysForPool = int64_t{1} << 14;

} // namespace

Decoder::Decoder(ModelConfig config, DecoderWeights weights, ThreadPool& pool)
    : config_(std::move(config)), weights_(std::move(weights)), id_(nextDecoderId()), pool_(pool) {
    weights_.pack(pool_);
}

void Decoder::attention(const float* q, int64_t qStride, const KvCache::Layer& layer, int64_t start, int64_t tokens,
                        float* out) const {
    const DecoderKernels& k = DecoderKernels::best();
    AttentionBatch b;
    b.q = q;
    b.qStride = qStride;
    b.keys = layer.keys;
    b.values = layer.values;
    b.out = out;
    b.outStride = int64_t{config_.headCount} * config_.headDim;
    b.start = start;
    b.heads = config_.headCount;
    b.kvHeads = config_.kvHeadCount;
    b.headDim = config_.headDim;
    b.scale = 1.0f / std::sqrt(static_cast<float>(b.headDim));
    const int group = b.heads / b.kvHeads;
    const int64_t parts = pool_.size();

    if (tokens == 1) {
        if (int64_t{b.kvHeads} * (start + 1) * b.headDim < attentionKeysForPool) {
            for (int kv = 0; kv < b.kvHeads; ++kv) {
                k.attend(b, kv, 0, group, 0, 1);
            }
            return;
        }
        // Spread over the pool in two steps: scores by runs of key blocks, every head of a group at once so each
        // key is read once; then weights and values by head and piece of the head's output.
        const int64_t blocks = (start + 1 + KvCache::keyBlock - 1) / KvCache::keyBlock;
        const int64_t stride = blocks * KvCache::keyBlock;
        float* scores = activations().scores.atLeast(int64_t{b.heads} * stride);
        const int64_t runs = std::clamp<int64_t>((2 * parts + b.kvHeads - 1) / b.kvHeads, 1, blocks);
        pool_.parallelFor(static_cast<size_t>(b.kvHeads * runs), [&](size_t begin, size_t end) {
            for (auto item = static_cast<int64_t>(begin); item < static_cast<int64_t>(end); ++item) {
                const int kv = static_cast<int>(item / runs);
                const int64_t run = item % runs;
                k.attendScores(b, kv, 0, group, 0, blocks * run / runs, blocks * (run + 1) / runs,
                               scores + int64_t{kv} * group * stride, stride);
            }
        });
        // Pieces of the output before splits of the group, so that every value is read by one thread only.
        const int pieces =
            static_cast<int>(std::clamp<int64_t>((2 * parts + b.kvHeads - 1) / b.kvHeads, 1, k.valuePieces(b.headDim)));
        const int splits = static_cast<int>(
            std::clamp<int64_t>((2 * parts + b.kvHeads * pieces - 1) / (b.kvHeads * pieces), 1, group));
        pool_.parallelFor(static_cast<size_t>(b.kvHeads * splits * pieces), [&](size_t begin, size_t end) {
            for (size_t item = begin; item < end; ++item) {
                const int kv = static_cast<int>(item) / (splits * pieces);
                const int split = static_cast<int>(item) / pieces % splits;
                const int piece = static_cast<int>(item) % pieces;
                const int first = split * group / splits;
                k.attendValues(b, kv, first, (split + 1) * group / splits, 0,
                               scores + (int64_t{kv} * group + first) * stride, stride, piece, pieces);
            }
        });
        return;
    }

    // A prompt: (kv head, run of tokens) tasks, claimed one at a time by whichever thread is free and the last
    // tokens' first (they see the most keys), so a thread the machine holds back delays little.
    const int64_t chunk = std::clamp<int64_t>(tokens * b.kvHeads / (parts * 8), 1, 64);
    const int64_t chunks = (tokens + chunk - 1) / chunk;
    const int64_t items = b.kvHeads * chunks;
    std::atomic<int64_t> next{0};
    pool_.parallelFor(static_cast<size_t>(std::min(parts, items)), [&](size_t, size_t) {
        for (int64_t item; (item = next.fetch_add(1, std::memory_order_relaxed)) < items;) {
            const int kv = static_cast<int>(item % b.kvHeads);
            const int64_t first = (chunks - 1 - item / b.kvHeads) * chunk;
            k.attend(b, kv, 0, group, first, std::min(tokens, first + chunk));
        }
    });
}

std::vector<float> Decoder::forward(std::span<const int32_t> tokens, KvCache& cache) const {
    const ModelConfig& c = config_;
    const auto n = static_cast<int64_t>(tokens.size());
    if (n == 0) {
        throw std::invalid_argument("forward pass without tokens");
    }
    for (const int32_t token : tokens) {
        if (token < 0 || token >= c.vocabSize) {
            throw std::out_of_range("token id " + std::to_string(token) + " outside the vocabulary");
        }
    }
    const DecoderKernels& k = DecoderKernels::best();
    const int64_t hidden = c.hiddenSize;
    const int hd = c.headDim;
    const int64_t qDim = int64_t{c.headCount} * hd;
    const int64_t kvDim = int64_t{c.kvHeadCount} * hd;
    const int64_t inter = c.intermediateSize;
    const int64_t start = cache.length;
    const float eps = c.rmsNormEps;
    // Row steps of a prompt go over the pool by tokens; a single token's run in the caller.
    const auto eachToken = [&](auto&& step) {
        pool_.parallelFor(static_cast<size_t>(n), [&](size_t begin, size_t end) {
            for (auto t = static_cast<int64_t>(begin); t < static_cast<int64_t>(end); ++t) {
                step(t);
            }
        });
    };

    Activations& a = activations();
    float* x = a.x.atLeast(n * hidden);
    float* h = a.h.atLeast(n * hidden);
    float* attended = a.attended.atLeast(n * qDim);
    float* projected = a.projected.atLeast(n * hidden);
    float* act = a.act.atLeast(n * inter);

    // Phi-3 switches to its long-context factors once the sequence grows past the trained length; positions
    // already in the cache keep the rotation they were stored with.
    const int half = c.rotaryDim / 2;
    const std::vector<float> inv = c.ropeInverseFrequencies(start + n);
    float* cosines = a.cosines.atLeast(n * half);
    float* sines = a.sines.atLeast(n * half);
    const std::vector<float>& firstNorm = weights_.layers.empty() ? weights_.finalNorm : weights_.layers[0].inputNorm;
    eachToken([&](int64_t t) {
        for (int i = 0; i < half; ++i) {
            const double angle = static_cast<double>(start + t) * inv[i];
            cosines[t * half + i] = static_cast<float>(std::cos(angle)) * c.ropeAttentionFactor;
            sines[t * half + i] = static_cast<float>(std::sin(angle)) * c.ropeAttentionFactor;
        }
        weights_.embed.row(tokens[t], x + t * hidden);
        k.rmsNorm(x + t * hidden, firstNorm.data(), hidden, eps, h + t * hidden);
    });

    cache.resize(start + n);
    std::vector<float> last(static_cast<size_t>(hidden));
    for (int l = 0; l < c.layerCount; ++l) {
        const DecoderLayer& w = weights_.layers[l];
        KvCache::Layer& kv = cache.layers[l];

        // q, k and v straight out of the product: biases and rotation in place, keys into their blocks.
        float *qIn, *kIn, *vIn;
        int64_t stride, kvStride;
        if (w.qkv.rows() > 0) {
            stride = qDim + 2 * kvDim;
            kvStride = stride;
            float* fused = a.fused.atLeast(n * stride);
            w.qkv.matMul(h, n, fused, pool_);
            qIn = fused;
            kIn = fused + qDim;
            vIn = fused + qDim + kvDim;
        } else {
            stride = qDim;
            kvStride = kvDim;
            float* q = a.q.atLeast(n * qDim);
            float* keys = a.k.atLeast(n * kvDim);
            w.q.matMul(h, n, q, pool_);
            w.k.matMul(h, n, keys, pool_);
            w.v.matMul(h, n, kv.values + start * kvDim, pool_);
            qIn = q;
            kIn = keys;
            vIn = kv.values + start * kvDim;
        }
        eachToken([&](int64_t t) {
            float* q = qIn + t * stride;
            float* key = kIn + t * kvStride;
            float* value = kv.values + (start + t) * kvDim;
            if (vIn != kv.values + start * kvDim) {
                std::copy_n(vIn + t * kvStride, kvDim, value);
            }
            if (!w.qBias.empty()) {
                k.add(q, w.qBias.data(), qDim);
                k.add(key, w.kBias.data(), kvDim);
                k.add(value, w.vBias.data(), kvDim);
            }
            const float* cs = cosines + t * half;
            const float* sn = sines + t * half;
            for (int head = 0; head < c.headCount; ++head) {
                k.rope(q + int64_t{head} * hd, cs, sn, half);
            }
            for (int head = 0; head < c.kvHeadCount; ++head) {
                k.rope(key + int64_t{head} * hd, cs, sn, half);
            }
            const int64_t p = start + t;
            float* block = kv.keys + p / KvCache::keyBlock * KvCache::keyBlock * kvDim + p % KvCache::keyBlock;
            for (int64_t i = 0; i < kvDim; ++i) {
                block[i * KvCache::keyBlock] = key[i];
            }
        });
        attention(qIn, stride, kv, start, n, attended);
        w.o.matMul(attended, n, projected, pool_);
        eachToken([&](int64_t t) {
            k.addRmsNorm(x + t * hidden, projected + t * hidden, w.postNorm.data(), hidden, eps, h + t * hidden);
        });

        const float *gate, *up;
        int64_t gateStride;
        if (w.gateUp.rows() > 0) {
            float* fused = a.fused.atLeast(n * 2 * inter);
            w.gateUp.matMul(h, n, fused, pool_);
            gate = fused;
            up = fused + inter;
            gateStride = 2 * inter;
        } else {
            float* g = a.gate.atLeast(n * inter);
            float* u = a.up.atLeast(n * inter);
            w.gate.matMul(h, n, g, pool_);
            w.up.matMul(h, n, u, pool_);
            gate = g;
            up = u;
            gateStride = inter;
        }
        eachToken([&](int64_t t) { k.siluMul(gate + t * gateStride, up + t * gateStride, inter, act + t * inter); });
        w.down.matMul(act, n, projected, pool_);
        if (l + 1 < c.layerCount) {
            const float* next = weights_.layers[l + 1].inputNorm.data();
            eachToken([&](int64_t t) {
                k.addRmsNorm(x + t * hidden, projected + t * hidden, next, hidden, eps, h + t * hidden);
            });
        } else {
            // Only the last token goes on to the head.
            k.addRmsNorm(x + (n - 1) * hidden, projected + (n - 1) * hidden, weights_.finalNorm.data(), hidden, eps,
                         last.data());
        }
    }
    if (c.layerCount == 0) {
        k.rmsNorm(x + (n - 1) * hidden, weights_.finalNorm.data(), hidden, eps, last.data());
    }
    cache.length = start + n;

    std::vector<float> logits(static_cast<size_t>(c.vocabSize));
    weights_.head().matVec(last.data(), logits.data(), pool_);
    return logits;
}

} // namespace qm::llm
