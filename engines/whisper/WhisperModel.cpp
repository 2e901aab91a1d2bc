#include "whisper/WhisperModel.h"

#include "common/FormatError.h"
#include "whisper/LogMel.h"
#include "whisper/Ops.h"

#include <cblas.h>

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

bool closeTo(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return a.size() == b.size();
}

} // namespace

const float* WhisperModel::ownedCopy(const Tensor& t) {
    owned_.push_back(toFloat32(t));
    return owned_.back().data();
}

Linear WhisperModel::linear(const Checkpoint& c, const std::string& name, int64_t out, int64_t in, bool bias) {
    const Tensor* t = c.find(name + ".weight");
    if (!t) {
        throw FormatError(c.folder().string() + ": missing tensor " + name + ".weight");
    }
    // Convolutions are stored [out][in][3]; their flattening is the im2col layout the encoder builds.
    if (t->elementCount() != out * in || t->shape.empty() || t->shape[0] != out) {
        throw FormatError(
            "tensor " + t->name + " has shape " + shapeString(t->shape) + ", expected " +
            shapeString(t->shape.size() == 3 ? std::vector<int64_t>{out, in / 3, 3} : std::vector<int64_t>{out, in}));
    }
    Linear l;
    l.weight.rows = size_t(out);
    l.weight.cols = size_t(in);
    if (t->dtype == DType::F16 || t->dtype == DType::F32) {
        l.weight.dtype = t->dtype;
        l.weight.data = t->data;
    } else {
        l.weight.dtype = DType::F32;
        l.weight.data = ownedCopy(*t);
    }
    if (bias) {
        l.bias = toFloat32(c.require(name + ".bias", {out}));
    }
    return l;
}

LayerNorm WhisperModel::layerNorm(const Checkpoint& c, const std::string& name) {
    const int64_t d = config_.width;
    return {toFloat32(c.require(name + ".weight", {d})), toFloat32(c.require(name + ".bias", {d}))};
}

Attention WhisperModel::attention(const Checkpoint& c, const std::string& name) {
    const int64_t d = config_.width;
    return {linear(c, name + ".q_proj", d, d, true), linear(c, name + ".k_proj", d, d, false),
            linear(c, name + ".v_proj", d, d, true), linear(c, name + ".out_proj", d, d, true)};
}

std::unique_ptr<WhisperModel> WhisperModel::load(const std::filesystem::path& folder) {
    std::unique_ptr<WhisperModel> m(new WhisperModel());
    m->config_ = ModelConfig::fromFile(folder / "config.json");
    m->checkpoint_ = std::make_unique<Checkpoint>(Checkpoint::open(folder));
    const auto& c = *m->checkpoint_;
    const auto& cfg = m->config_;
    const int64_t d = cfg.width;
    // HF checkpoints name the tensors with a "model." prefix; some exports drop it.
    const std::string p = c.find("model.encoder.conv1.weight") ? "model." : "";

    m->conv1 = m->linear(c, p + "encoder.conv1", d, int64_t(cfg.melBands) * 3, true);
    m->conv2 = m->linear(c, p + "encoder.conv2", d, d * 3, true);
    m->encoderPositions = toFloat32(c.require(p + "encoder.embed_positions.weight", {cfg.audioContext, d}));
    // Whisper defines these as fixed sinusoids; checkpoints store them rounded to their dtype. Use the exact
    // values when the stored ones are those sinusoids, as the model was trained with them.
    if (auto exact = sinusoids(size_t(cfg.audioContext), size_t(d)); closeTo(exact, m->encoderPositions, 2e-3)) {
        m->encoderPositions = std::move(exact);
    }
    for (int i = 0; i < cfg.encoderLayers; ++i) {
        const std::string n = p + "encoder.layers." + std::to_string(i);
        EncoderLayer l;
        l.attentionNorm = m->layerNorm(c, n + ".self_attn_layer_norm");
        l.attention = m->attention(c, n + ".self_attn");
        l.mlpNorm = m->layerNorm(c, n + ".final_layer_norm");
        l.fc1 = m->linear(c, n + ".fc1", cfg.encoderFfn, d, true);
        l.fc2 = m->linear(c, n + ".fc2", d, cfg.encoderFfn, true);
        m->encoderLayers.push_back(std::move(l));
    }
    m->encoderNorm = m->layerNorm(c, p + "encoder.layer_norm");

    const Linear embedding = m->linear(c, p + "decoder.embed_tokens", cfg.vocabSize, d, false);
    m->tokenEmbedding = embedding.weight;
    m->decoderPositions = toFloat32(c.require(p + "decoder.embed_positions.weight", {cfg.textContext, d}));
    for (int i = 0; i < cfg.decoderLayers; ++i) {
        const std::string n = p + "decoder.layers." + std::to_string(i);
        DecoderLayer l;
        l.selfNorm = m->layerNorm(c, n + ".self_attn_layer_norm");
        l.self = m->attention(c, n + ".self_attn");
        l.crossNorm = m->layerNorm(c, n + ".encoder_attn_layer_norm");
        l.cross = m->attention(c, n + ".encoder_attn");
        l.mlpNorm = m->layerNorm(c, n + ".final_layer_norm");
        l.fc1 = m->linear(c, n + ".fc1", cfg.decoderFfn, d, true);
        l.fc2 = m->linear(c, n + ".fc2", d, cfg.decoderFfn, true);
        m->decoderLayers.push_back(std::move(l));
    }
    m->decoderNorm = m->layerNorm(c, p + "decoder.layer_norm");
    if (cfg.audioContext * 2 != windowFrames) {
        throw FormatError(folder.string() + ": max_source_positions must be 1500 for 30 s windows");
    }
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
    // conv1 (kernel 3, padding 1) as one product over [frame][band * 3] columns.
    std::vector<float> columns(frames * bands * 3, 0.0f);
    pool.parallelFor(frames, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            float* col = columns.data() + f * bands * 3;
            for (size_t b = 0; b < bands; ++b) {
                for (size_t k = 0; k < 3; ++k) {
                    const ptrdiff_t src = ptrdiff_t(f + k) - 1;
                    col[b * 3 + k] = src >= 0 && src < ptrdiff_t(frames) ? mel[b * frames + size_t(src)] : 0.0f;
                }
            }
        }
    });
    std::vector<float> h1(frames * d);
    ops::apply(pool, columns.data(), frames, conv1, h1.data());
    ops::gelu(h1.data(), h1.size());
    // conv2 (kernel 3, stride 2, padding 1).
    columns.assign(t * d * 3, 0.0f);
    pool.parallelFor(t, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            float* col = columns.data() + f * d * 3;
            for (size_t k = 0; k < 3; ++k) {
                const ptrdiff_t src = ptrdiff_t(2 * f + k) - 1;
                if (src < 0 || src >= ptrdiff_t(frames)) {
                    continue;
                }
                const float* row = h1.data() + size_t(src) * d;
                for (size_t c = 0; c < d; ++c) {
                    col[c * 3 + k] = row[c];
                }
            }
        }
    });
    std::vector<float> x(t * d);
    ops::apply(pool, columns.data(), t, conv2, x.data());
    ops::gelu(x.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] += encoderPositions[i];
    }

    const size_t heads = size_t(config_.encoderHeads);
    const size_t hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    std::vector<float> h(t * d), q(t * d), k(t * d), v(t * d), attended(t * d), scores(t * t);
    std::vector<float> mlp(t * size_t(config_.encoderFfn));
    for (const auto& layer : encoderLayers) {
        ops::layerNorm(x.data(), t, d, layer.attentionNorm, h.data());
        ops::apply(pool, h.data(), t, layer.attention.query, q.data());
        ops::apply(pool, h.data(), t, layer.attention.key, k.data());
        ops::apply(pool, h.data(), t, layer.attention.value, v.data());
        for (size_t head = 0; head < heads; ++head) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasint(t), blasint(t), blasint(hd), scale,
                        q.data() + head * hd, blasint(d), k.data() + head * hd, blasint(d), 0.0f, scores.data(),
                        blasint(t));
            pool.parallelFor(t, [&](size_t begin, size_t end) {
                for (size_t r = begin; r < end; ++r) {
                    ops::softmax(scores.data() + r * t, t);
                }
            });
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasint(t), blasint(hd), blasint(t), 1.0f,
                        scores.data(), blasint(t), v.data() + head * hd, blasint(d), 0.0f, attended.data() + head * hd,
                        blasint(d));
        }
        ops::apply(pool, attended.data(), t, layer.attention.out, h.data());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += h[i];
        }
        ops::layerNorm(x.data(), t, d, layer.mlpNorm, h.data());
        ops::apply(pool, h.data(), t, layer.fc1, mlp.data());
        pool.parallelFor(t, [&](size_t begin, size_t end) {
            const size_t ffn = size_t(config_.encoderFfn);
            ops::gelu(mlp.data() + begin * ffn, (end - begin) * ffn);
        });
        ops::apply(pool, mlp.data(), t, layer.fc2, h.data());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += h[i];
        }
    }
    ops::layerNorm(x.data(), t, d, encoderNorm, h.data());
    return h;
}

} // namespace qm::whisper
