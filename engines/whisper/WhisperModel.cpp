#include "whisper/WhisperModel.h"

#include "common/Amx.h"
#include "common/FormatError.h"
#include "whisper/LogMel.h"
#include "whisper/Ops.h"

#include <algorithm>
#include <atomic>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qm::whisper {

namespace {

std::vector<float> sinusoids(size_t length, size_t channels) {
    const size_t half = channels / 2;
    const double increment = std::log(10000.0) / double(half - 1);
    std::vector<float> out(length * channels);
    for (size_t t = 0; t < length; ++t) {
        for (size_t i = 0; i < half; ++i) {
            const double angle = double(t) * std::exp(-increment * double(i));
            out[t * channels + i] = float(std::sin(angle));
            out[t * channels + half + i] = float(std::cos(angle));
        }
    }
    return out;
}

// The packed copy replaces the mapped weights: give their pages back at once rather than at the end of
// the load, so the resident peak stays near one copy of the model. (Read-only file pages: a later read
// would simply fault them in again.)
void releasePages(const Tensor& t) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(t.data) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(t.data) + t.byteSize) / page * page;
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

bool closeTo(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return a.size() == b.size();
}

// Self-attention of the t positions over themselves ([t][3 · d] queries | keys | values in, [t][d] out),
// head by head in blocks of query rows: a block's scores stay in its worker's cache from the first product
// through the softmax to the second.
// Both products run in `precision`. In bfloat16 the weighted sum moved the encoder's output no further from
// float32's than the other products already do (4.13 % against 4.16 % on the reference checkpoint).
void attend(ThreadPool& pool, const float* qkv, size_t t, size_t d, size_t heads, GemmPath path,
            std::vector<PackedMatrix>& keys, std::vector<PackedMatrix>& values, float* out) {
    const size_t hd = d / heads;
    const size_t ld = 3 * d;
    const float scale = 1.0f / std::sqrt(float(hd));
    const GemmIsa isa = path.isa;
    const GemmPrecision precision = path.precision;
    pool.parallelFor(heads * 2, [&](size_t begin, size_t end) {
        for (size_t job = begin; job < end; ++job) {
            const size_t head = job / 2;
            if (job % 2 == 0) {
                keys[head].packRows(DType::F32, qkv + d + head * hd, t, hd, ld, isa, precision);
            } else {
                values[head].packFloats(qkv + 2 * d + head * hd, t, hd, ld, 1, DType::F32, isa, precision);
            }
        }
    });
    // On AMX tiles the softmax writes the weights rounded to bfloat16 as the second product reads them (a pass
    // fewer over the scores), in blocks of whole 32-row tiles.
    const bool tiles = gemmOnTiles(values.front());
    const size_t blockRows = tiles ? 64 : 48;
    const size_t blocks = (t + blockRows - 1) / blockRows;
    const size_t tasks = heads * blocks;
    const size_t ldw = values.front().storedRows();
    std::atomic<size_t> next{0};
    pool.parallelFor(pool.size(), [&](size_t, size_t) {
        thread_local std::vector<float> scores;
        thread_local std::vector<uint16_t> weights;
        if (scores.size() < blockRows * t) {
            scores.resize(blockRows * t);
        }
        if (tiles && weights.size() < blockRows * ldw) {
            weights.resize(blockRows * ldw);
        }
        for (size_t task = next.fetch_add(1); task < tasks; task = next.fetch_add(1)) {
            const size_t head = task / blocks, r0 = (task % blocks) * blockRows;
            const size_t rows = std::min(blockRows, t - r0);
            gemmSerial(qkv + r0 * ld + head * hd, ld, rows, keys[head], scores.data(), t);
            if (tiles) {
                for (size_t r = 0; r < rows; ++r) {
                    vec::softmaxRounded(scores.data() + r * t, t, scale, weights.data() + r * ldw, ldw);
                }
                std::fill(weights.begin() + ptrdiff_t(rows * ldw),
                          weights.begin() + ptrdiff_t((rows + 31) / 32 * 32 * ldw), uint16_t(0));
                gemmRoundedSerial(weights.data(), ldw, rows, values[head], out + r0 * d + head * hd, d);
                continue;
            }
            for (size_t r = 0; r < rows; ++r) {
                vec::softmax(scores.data() + r * t, t, scale);
            }
            gemmSerial(scores.data(), t, rows, values[head], out + r0 * d + head * hd, d);
        }
        // A thread the next product leaves idle would keep its tile state, saved at every switch.
        if (tiles) {
            amxReleaseTiles();
        }
    });
}

} // namespace

Linear WhisperModel::linear(const Checkpoint& c, const std::vector<std::string>& names, int64_t out, int64_t in,
                            const std::vector<bool>& biased, GemmPath path) {
    std::vector<const Tensor*> parts;
    for (const auto& name : names) {
        const Tensor* t = c.find(name + ".weight");
        if (!t) {
            throw FormatError(c.folder().string() + ": missing tensor " + name + ".weight");
        }
        // Convolutions are stored [out][in][3]; their flattening is the im2col layout the encoder builds.
        if (t->elementCount() != out * in || t->shape.empty() || t->shape[0] != out) {
            throw FormatError("tensor " + t->name + " has shape " + shapeString(t->shape) + ", expected " +
                              shapeString(t->shape.size() == 3 ? std::vector<int64_t>{out, in / 3, 3}
                                                               : std::vector<int64_t>{out, in}));
        }
        parts.push_back(t);
    }
    const size_t rows = size_t(out), cols = size_t(in);
    Linear l;
    const DType dtype = parts.front()->dtype;
    bool sameType = dtype == DType::F32 || dtype == DType::F16 || dtype == DType::BF16;
    for (const Tensor* t : parts) {
        sameType = sameType && t->dtype == dtype;
    }
    if (sameType) {
        // Side by side straight from the file, each part in its own type: nothing copied or widened first.
        std::vector<const void*> blocks;
        for (const Tensor* t : parts) {
            blocks.push_back(t->data);
        }
        l.weight = PackedMatrix::fromRowBlocks(dtype, blocks, rows, cols, path.isa, path.precision);
    } else {
        std::vector<float> joined;
        for (const Tensor* t : parts) {
            const auto values = toFloat32(*t);
            joined.insert(joined.end(), values.begin(), values.end());
        }
        l.weight =
            PackedMatrix::fromRows(DType::F32, joined.data(), rows * parts.size(), cols, 0, path.isa, path.precision);
    }
    for (const Tensor* t : parts) {
        releasePages(*t);
    }
    if (std::find(biased.begin(), biased.end(), true) != biased.end()) {
        l.bias.assign(rows * parts.size(), 0.0f);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (biased[i]) {
                const auto b = toFloat32(c.require(names[i] + ".bias", {out}));
                std::copy(b.begin(), b.end(), l.bias.begin() + ptrdiff_t(i * rows));
            }
        }
    }
    return l;
}

LayerNorm WhisperModel::layerNorm(const Checkpoint& c, const std::string& name) {
    const int64_t d = config_.width;
    return {toFloat32(c.require(name + ".weight", {d})), toFloat32(c.require(name + ".bias", {d}))};
}

SelfAttention WhisperModel::selfAttention(const Checkpoint& c, const std::string& name, GemmPath path) {
    const int64_t d = config_.width;
    return {linear(c, {name + ".q_proj", name + ".k_proj", name + ".v_proj"}, d, d, {true, false, true}, path),
            linear(c, {name + ".out_proj"}, d, d, {true}, path)};
}

CrossAttention WhisperModel::crossAttention(const Checkpoint& c, const std::string& name) {
    const int64_t d = config_.width;
    return {linear(c, {name + ".q_proj"}, d, d, {true}),
            linear(c, {name + ".k_proj", name + ".v_proj"}, d, d, {false, true}, windowPath_),
            linear(c, {name + ".out_proj"}, d, d, {true})};
}

std::unique_ptr<WhisperModel> WhisperModel::load(const std::filesystem::path& folder, GemmPrecision windowPrecision,
                                                 ThreadPool* pool) {
    const GemmPath window = windowGemmPath(windowPrecision);
    if (!gemmPrecisionSupported(windowPrecision, window.isa)) {
        throw std::invalid_argument(std::string("this CPU has no ") + gemmPrecisionName(windowPrecision) +
                                    " matrix products");
    }
    std::unique_ptr<WhisperModel> m(new WhisperModel());
    m->windowPath_ = window;
    m->config_ = ModelConfig::fromFile(folder / "config.json");
    // Mapped only while the weights are packed.
    const Checkpoint c = Checkpoint::open(folder);
    const auto& cfg = m->config_;
    const int64_t d = cfg.width;
    // HF checkpoints name the tensors with a "model." prefix; some exports drop it.
    const std::string p = c.find("model.encoder.conv1.weight") ? "model." : "";

    // The convolutions stay in float32: under 1 % of the encoder's work, and where the spectrogram's own
    // rounding would enter every later layer.
    m->conv1 = m->linear(c, {p + "encoder.conv1"}, d, int64_t(cfg.melBands) * 3, {true});
    m->conv2 = m->linear(c, {p + "encoder.conv2"}, d, d * 3, {true});
    m->encoderPositions = toFloat32(c.require(p + "encoder.embed_positions.weight", {cfg.audioContext, d}));
    // Whisper defines these as fixed sinusoids; checkpoints store them rounded to their dtype. Use the exact
    // values when the stored ones are those sinusoids, as the model was trained with them.
    if (auto exact = sinusoids(size_t(cfg.audioContext), size_t(d)); closeTo(exact, m->encoderPositions, 2e-3)) {
        m->encoderPositions = std::move(exact);
    }
    // Layers are packed side by side: converting and transposing the weights is most of a load.
    m->encoderLayers.resize(size_t(cfg.encoderLayers));
    m->decoderLayers.resize(size_t(cfg.decoderLayers));
    const size_t layers = m->encoderLayers.size() + m->decoderLayers.size();
    const auto packLayer = [&](size_t index) {
        if (index < m->encoderLayers.size()) {
            const std::string n = p + "encoder.layers." + std::to_string(index);
            EncoderLayer& l = m->encoderLayers[index];
            l.attentionNorm = m->layerNorm(c, n + ".self_attn_layer_norm");
            l.attention = m->selfAttention(c, n + ".self_attn", window);
            l.mlpNorm = m->layerNorm(c, n + ".final_layer_norm");
            l.fc1 = m->linear(c, {n + ".fc1"}, cfg.encoderFfn, d, {true}, window);
            l.fc2 = m->linear(c, {n + ".fc2"}, d, cfg.encoderFfn, {true}, window);
            return;
        }
        const std::string n = p + "decoder.layers." + std::to_string(index - m->encoderLayers.size());
        DecoderLayer& l = m->decoderLayers[index - m->encoderLayers.size()];
        l.selfNorm = m->layerNorm(c, n + ".self_attn_layer_norm");
        l.self = m->selfAttention(c, n + ".self_attn", {bestGemmIsa(), GemmPrecision::F32});
        l.crossNorm = m->layerNorm(c, n + ".encoder_attn_layer_norm");
        l.cross = m->crossAttention(c, n + ".encoder_attn");
        l.mlpNorm = m->layerNorm(c, n + ".final_layer_norm");
        l.fc1 = m->linear(c, {n + ".fc1"}, cfg.decoderFfn, d, {true});
        l.fc2 = m->linear(c, {n + ".fc2"}, d, cfg.decoderFfn, {true});
    };
    if (pool) {
        pool->parallelFor(layers, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                packLayer(i);
            }
        });
    } else {
        for (size_t i = 0; i < layers; ++i) {
            packLayer(i);
        }
    }
    m->encoderNorm = m->layerNorm(c, p + "encoder.layer_norm");

    m->tokenEmbedding = m->linear(c, {p + "decoder.embed_tokens"}, cfg.vocabSize, d, {false}).weight;
    m->decoderPositions = toFloat32(c.require(p + "decoder.embed_positions.weight", {cfg.textContext, d}));
    m->decoderNorm = m->layerNorm(c, p + "decoder.layer_norm");
    if (cfg.audioContext * 2 != windowFrames) {
        throw FormatError(folder.string() + ": max_source_positions must be 1500 for 30 s windows");
    }
#if defined(__GLIBC__)
    // The load's temporaries (biases, norms, positions widened to float32) leave freed pages in the workers'
    // heaps that glibc keeps resident: give them back, as the process holds on to the model for hours.
    malloc_trim(0);
#endif
    return m;
}

std::vector<float> WhisperModel::encode(std::span<const float> mel, ThreadPool& pool) const {
    const size_t bands = size_t(config_.melBands);
    const size_t d = size_t(config_.width);
    const size_t frames = windowFrames;
    const size_t t = size_t(config_.audioContext);
    if (mel.size() != bands * frames) {
        throw std::invalid_argument("encode: spectrogram must be [" + std::to_string(bands) + "][3000]");
    }
    const size_t heads = size_t(config_.encoderHeads);
    const size_t ffn = size_t(config_.encoderFfn);
    std::unique_lock lock(workspaceMutex_, std::try_to_lock);
    EncoderWorkspace own;
    if (lock.owns_lock() && !workspace_) {
        workspace_ = std::make_unique<EncoderWorkspace>();
    }
    EncoderWorkspace& w = lock.owns_lock() ? *workspace_ : own;
    // The convolutions' columns live in the MLP's buffer and conv1's output in the projections' one: neither is
    // in use before the first layer.
    w.mlp.resize(std::max({t * ffn, frames * bands * 3, t * d * 3}));
    w.qkv.resize(std::max(t * 3 * d, frames * d));
    w.x.resize(t * d);
    w.h.resize(t * d);
    w.attended.resize(t * d);
    w.keys.resize(heads);
    w.values.resize(heads);

    // conv1 (kernel 3, padding 1) as one product over [frame][band * 3] columns.
    float* columns = w.mlp.data();
    pool.parallelFor(frames, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            float* col = columns + f * bands * 3;
            for (size_t b = 0; b < bands; ++b) {
                for (size_t k = 0; k < 3; ++k) {
                    const ptrdiff_t src = ptrdiff_t(f + k) - 1;
                    col[b * 3 + k] = src >= 0 && src < ptrdiff_t(frames) ? mel[b * frames + size_t(src)] : 0.0f;
                }
            }
        }
    });
    float* h1 = w.qkv.data();
    ops::apply(pool, columns, frames, conv1, h1, false, Epilogue::Gelu);
    // conv2 (kernel 3, stride 2, padding 1).
    pool.parallelFor(t, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            float* col = columns + f * d * 3;
            for (size_t k = 0; k < 3; ++k) {
                const ptrdiff_t src = ptrdiff_t(2 * f + k) - 1;
                const float* row = src >= 0 && src < ptrdiff_t(frames) ? h1 + size_t(src) * d : nullptr;
                for (size_t c = 0; c < d; ++c) {
                    col[c * 3 + k] = row ? row[c] : 0.0f;
                }
            }
        }
    });
    float* x = w.x.data();
    ops::apply(pool, columns, t, conv2, x, false, Epilogue::Gelu);
    pool.parallelFor(t, [&](size_t begin, size_t end) {
        for (size_t i = begin * d; i < end * d; ++i) {
            x[i] += encoderPositions[i];
        }
    });

    float* h = w.h.data();
    float* qkv = w.qkv.data();
    float* mlp = w.mlp.data();
    for (const auto& layer : encoderLayers) {
        ops::layerNorm(pool, x, t, d, layer.attentionNorm, h);
        ops::apply(pool, h, t, layer.attention.qkv, qkv);
        attend(pool, qkv, t, d, heads, windowPath_, w.keys, w.values, w.attended.data());
        ops::apply(pool, w.attended.data(), t, layer.attention.out, x, true);
        ops::layerNorm(pool, x, t, d, layer.mlpNorm, h);
        ops::apply(pool, h, t, layer.fc1, mlp, false, Epilogue::Gelu);
        ops::apply(pool, mlp, t, layer.fc2, x, true);
    }
    std::vector<float> out(t * d);
    ops::layerNorm(pool, x, t, d, encoderNorm, out.data());
    return out;
}

} // namespace qm::whisper
