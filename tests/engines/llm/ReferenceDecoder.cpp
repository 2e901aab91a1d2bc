#include "ReferenceDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qm::llm::test {

namespace {

nlohmann::json readJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

std::vector<float> rmsNorm(const std::vector<float>& x, const std::vector<float>& w, float eps) {
    double ss = 0.0;
    for (float v : x) {
        ss += double(v) * v;
    }
    const double inv = 1.0 / std::sqrt(ss / static_cast<double>(x.size()) + eps);
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<float>(x[i] * inv * w[i]);
    }
    return out;
}

} // namespace

ReferenceDecoder::ReferenceDecoder(const std::filesystem::path& folder)
    : config_(readJson(folder / "config.json")), file_(SafetensorsFile::open(folder / "model.safetensors")) {
    phi3_ = config_["model_type"] == "phi3";
    hidden_ = config_["hidden_size"];
    inter_ = config_["intermediate_size"];
    layers_ = config_["num_hidden_layers"];
    heads_ = config_["num_attention_heads"];
    kvHeads_ = config_["num_key_value_heads"];
    vocab_ = config_["vocab_size"];
    headDim_ = hidden_ / heads_;
    eps_ = config_["rms_norm_eps"];
    keys_.resize(static_cast<size_t>(layers_));
    values_.resize(static_cast<size_t>(layers_));
}

ReferenceDecoder::Matrix ReferenceDecoder::matrix(const std::string& module) const {
    const Tensor& w = file_.require(module + ".weight");
    Matrix m;
    m.rows = w.shape[0];
    const Tensor* scales = file_.find(module + ".scales");
    if (!scales) {
        m.cols = w.shape[1];
        m.values = toFloat32(w);
        return m;
    }
    const int bits = config_["quantization"]["bits"];
    const int group = config_["quantization"]["group_size"];
    m.cols = w.shape[1] * 32 / bits;
    const std::vector<float> s = toFloat32(*scales);
    const std::vector<float> b = toFloat32(file_.require(module + ".biases"));
    const int64_t groups = m.cols / group;
    m.values.resize(static_cast<size_t>(m.rows * m.cols));
    const auto* bytes = static_cast<const uint8_t*>(w.data);
    for (int64_t r = 0; r < m.rows; ++r) {
        for (int64_t c = 0; c < m.cols; ++c) {
            const int64_t bit = c * bits;
            uint32_t word;
            std::memcpy(&word, bytes + (r * w.shape[1] + bit / 32) * 4, 4);
            const uint32_t code = (word >> (bit % 32)) & ((1u << bits) - 1);
            const int64_t g = r * groups + c / group;
            m.values[r * m.cols + c] = s[g] * static_cast<float>(code) + b[g];
        }
    }
    return m;
}

std::vector<float> ReferenceDecoder::vector(const std::string& name) const {
    return toFloat32(file_.require(name));
}

std::vector<float> ReferenceDecoder::times(const Matrix& m, const std::vector<float>& x) {
    std::vector<float> y(static_cast<size_t>(m.rows));
    for (int64_t r = 0; r < m.rows; ++r) {
        double sum = 0.0;
        for (int64_t c = 0; c < m.cols; ++c) {
            sum += double(m.values[r * m.cols + c]) * x[c];
        }
        y[r] = static_cast<float>(sum);
    }
    return y;
}

std::vector<float> ReferenceDecoder::step(int32_t token) {
    return run({token});
}

std::vector<float> ReferenceDecoder::prefill(const std::vector<int32_t>& tokens) {
    return run(tokens);
}

std::vector<float> ReferenceDecoder::run(const std::vector<int32_t>& tokens) {
    const auto get = [&](const std::string& module) -> const Matrix& {
        auto it = matrices_.find(module);
        if (it == matrices_.end()) {
            it = matrices_.emplace(module, matrix(module)).first;
        }
        return it->second;
    };
    const auto vec = [&](const std::string& name) -> const std::vector<float>& {
        auto it = vectors_.find(name);
        if (it == vectors_.end()) {
            it = vectors_.emplace(name, vector(name)).first;
        }
        return it->second;
    };
    const size_t start = keys_[0].size();
    const size_t end = start + tokens.size();

    // Rotary frequencies, with Phi-3's per-dimension factors chosen by the length reached.
    const int half = headDim_ / 2;
    const double base = config_["rope_theta"];
    std::vector<double> inv(static_cast<size_t>(half));
    double attentionFactor = 1.0;
    for (int i = 0; i < half; ++i) {
        inv[i] = 1.0 / std::pow(base, 2.0 * i / headDim_);
    }
    if (phi3_) {
        const double original = config_["original_max_position_embeddings"];
        const double longest = config_["max_position_embeddings"];
        const auto& factors = static_cast<double>(end) > original ? config_["rope_scaling"]["long_factor"]
                                                                  : config_["rope_scaling"]["short_factor"];
        for (int i = 0; i < half; ++i) {
            inv[i] /= factors[i].get<double>();
        }
        attentionFactor = std::sqrt(1.0 + std::log(longest / original) / std::log(original));
    }
    const auto rotate = [&](float* v, size_t pos) {
        for (int i = 0; i < half; ++i) {
            const double angle = static_cast<double>(pos) * inv[i];
            const double c = std::cos(angle) * attentionFactor;
            const double s = std::sin(angle) * attentionFactor;
            const double a = v[i];
            const double b = v[i + half];
            v[i] = static_cast<float>(a * c - b * s);
            v[i + half] = static_cast<float>(b * c + a * s);
        }
    };

    std::vector<float> x;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const size_t pos = start + t;
        const Matrix& embed = get("model.embed_tokens");
        x.assign(embed.values.begin() + tokens[t] * embed.cols, embed.values.begin() + (tokens[t] + 1) * embed.cols);
        for (int l = 0; l < layers_; ++l) {
            const std::string p = "model.layers." + std::to_string(l) + ".";
            const std::vector<float> h = rmsNorm(x, vec(p + "input_layernorm.weight"), eps_);
            std::vector<float> q, k, v;
            if (phi3_) {
                const std::vector<float> qkv = times(get(p + "self_attn.qkv_proj"), h);
                q.assign(qkv.begin(), qkv.begin() + heads_ * headDim_);
                k.assign(qkv.begin() + heads_ * headDim_, qkv.begin() + (heads_ + kvHeads_) * headDim_);
                v.assign(qkv.begin() + (heads_ + kvHeads_) * headDim_, qkv.end());
            } else {
                q = times(get(p + "self_attn.q_proj"), h);
                k = times(get(p + "self_attn.k_proj"), h);
                v = times(get(p + "self_attn.v_proj"), h);
                for (size_t i = 0; i < q.size(); ++i) {
                    q[i] += vec(p + "self_attn.q_proj.bias")[i];
                }
                for (size_t i = 0; i < k.size(); ++i) {
                    k[i] += vec(p + "self_attn.k_proj.bias")[i];
                    v[i] += vec(p + "self_attn.v_proj.bias")[i];
                }
            }
            for (int hIndex = 0; hIndex < heads_; ++hIndex) {
                rotate(&q[static_cast<size_t>(hIndex * headDim_)], pos);
            }
            for (int hIndex = 0; hIndex < kvHeads_; ++hIndex) {
                rotate(&k[static_cast<size_t>(hIndex * headDim_)], pos);
            }
            keys_[l].push_back(k);
            values_[l].push_back(v);
            std::vector<float> attended(static_cast<size_t>(heads_ * headDim_), 0.0f);
            for (int hIndex = 0; hIndex < heads_; ++hIndex) {
                const int kvIndex = hIndex / (heads_ / kvHeads_);
                std::vector<double> scores;
                for (size_t j = 0; j <= pos; ++j) {
                    double d = 0.0;
                    for (int i = 0; i < headDim_; ++i) {
                        d += double(q[hIndex * headDim_ + i]) * keys_[l][j][kvIndex * headDim_ + i];
                    }
                    scores.push_back(d / std::sqrt(double(headDim_)));
                }
                const double top = *std::max_element(scores.begin(), scores.end());
                double total = 0.0;
                for (double& s : scores) {
                    s = std::exp(s - top);
                    total += s;
                }
                for (size_t j = 0; j <= pos; ++j) {
                    for (int i = 0; i < headDim_; ++i) {
                        attended[hIndex * headDim_ + i] +=
                            static_cast<float>(scores[j] / total * values_[l][j][kvIndex * headDim_ + i]);
                    }
                }
            }
            const std::vector<float> o = times(get(p + "self_attn.o_proj"), attended);
            for (size_t i = 0; i < x.size(); ++i) {
                x[i] += o[i];
            }
            const std::vector<float> h2 = rmsNorm(x, vec(p + "post_attention_layernorm.weight"), eps_);
            std::vector<float> gate, up;
            if (phi3_) {
                const std::vector<float> gu = times(get(p + "mlp.gate_up_proj"), h2);
                gate.assign(gu.begin(), gu.begin() + inter_);
                up.assign(gu.begin() + inter_, gu.end());
            } else {
                gate = times(get(p + "mlp.gate_proj"), h2);
                up = times(get(p + "mlp.up_proj"), h2);
            }
            for (int i = 0; i < inter_; ++i) {
                gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
            }
            const std::vector<float> down = times(get(p + "mlp.down_proj"), gate);
            for (size_t i = 0; i < x.size(); ++i) {
                x[i] += down[i];
            }
        }
    }
    const std::vector<float> last = rmsNorm(x, vec("model.norm.weight"), eps_);
    return times(get(phi3_ ? "lm_head" : "model.embed_tokens"), last);
}

std::vector<int32_t> ReferenceDecoder::greedy(const std::vector<int32_t>& prompt, int count,
                                              const std::vector<int32_t>& stops, size_t choices) {
    std::vector<int32_t> out;
    std::vector<float> logits = prefill(prompt);
    for (int i = 0; i < count; ++i) {
        const auto end = logits.begin() + static_cast<ptrdiff_t>(std::min(choices, logits.size()));
        const auto next = static_cast<int32_t>(std::max_element(logits.begin(), end) - logits.begin());
        out.push_back(next);
        if (std::find(stops.begin(), stops.end(), next) != stops.end()) {
            break;
        }
        logits = step(next);
    }
    return out;
}

} // namespace qm::llm::test
