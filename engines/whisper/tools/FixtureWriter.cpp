#include "whisper/tools/FixtureWriter.h"

#include "common/FormatError.h"
#include "common/Tokenizer.h"
#include "whisper/TiktokenConverter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

namespace qm::whisper {

namespace {

// Whisper's list of tokens for non-speech symbols, suppressed during sampling.
const std::vector<int32_t> nonSpeechTokens = {
    1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,
    59,    60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,   542,   873,
    893,   902,   918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,  3253,  3268,  3536,
    3846,  3961,  4183,  4667,  6585,  6647,  7273,  9061,  9383,  10428, 10929, 11938, 12033, 12331,
    12562, 13793, 14157, 14635, 15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130,
    26161, 26435, 28279, 29464, 31650, 32302, 32470, 36865, 42863, 47425, 49870, 50254};

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw FormatError(file.string() + ": cannot write");
    }
}

struct Writer {
    DType dtype;
    std::vector<TensorData> tensors;
    void add(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values) {
        tensors.push_back(tensorFromFloats(name, dtype, std::move(shape), values));
    }
};

int vocabularySize(int melBands) {
    return melBands == 128 ? 51866 : 51865;
}

void writeConfigs(const std::filesystem::path& folder, const FixtureShape& s, int ffn,
                  const std::filesystem::path& vocabularyFolder) {
    std::filesystem::create_directories(folder);
    const int vocab = vocabularySize(s.melBands);
    nlohmann::json config = {{"architectures", {"WhisperForConditionalGeneration"}},
                             {"model_type", "whisper"},
                             {"d_model", s.width},
                             {"encoder_layers", s.encoderLayers},
                             {"decoder_layers", s.decoderLayers},
                             {"encoder_attention_heads", s.heads},
                             {"decoder_attention_heads", s.heads},
                             {"encoder_ffn_dim", ffn},
                             {"decoder_ffn_dim", ffn},
                             {"num_mel_bins", s.melBands},
                             {"vocab_size", vocab},
                             {"max_source_positions", 1500},
                             {"max_target_positions", 448},
                             {"activation_function", "gelu"},
                             {"scale_embedding", false},
                             {"pad_token_id", 50257},
                             {"bos_token_id", 50257},
                             {"eos_token_id", 50257},
                             {"decoder_start_token_id", 50258},
                             {"torch_dtype", s.dtype == DType::F16 ? "float16" : "float32"}};
    writeText(folder / "config.json", config.dump(2));
    const int shift = vocab - 51865;
    nlohmann::json generation = {{"decoder_start_token_id", 50258},
                                 {"eos_token_id", 50257},
                                 {"pad_token_id", 50257},
                                 {"no_timestamps_token_id", 50363 + shift},
                                 {"is_multilingual", true},
                                 {"begin_suppress_tokens", {220, 50257}},
                                 {"suppress_tokens", nonSpeechTokens},
                                 {"task_to_id", {{"transcribe", 50359 + shift}, {"translate", 50358 + shift}}},
                                 {"max_length", 448}};
    writeText(folder / "generation_config.json", generation.dump(2));
    nlohmann::json preprocessor = {
        {"feature_size", s.melBands}, {"sampling_rate", 16000}, {"hop_length", 160},     {"n_fft", 400},
        {"chunk_length", 30},         {"n_samples", 480000},    {"nb_max_frames", 3000}, {"padding_value", 0.0}};
    writeText(folder / "preprocessor_config.json", preprocessor.dump(2));
    const auto specials =
        vocabularyFolder / (shift ? "special_tokens_100_languages.txt" : "special_tokens_99_languages.txt");
    writeText(folder / "tokenizer.json",
              tokenizerJsonFromTiktoken(vocabularyFolder / "multilingual.tiktoken", specials));
}

// Calls fill(name, shape) for every tensor of a Whisper checkpoint of the given shape.
void forEachTensor(const FixtureShape& s, int ffn,
                   const std::function<void(const std::string&, std::vector<int64_t>)>& fill) {
    const int64_t d = s.width;
    auto linear = [&](const std::string& n, int64_t out, int64_t in, bool bias) {
        fill(n + ".weight", {out, in});
        if (bias) {
            fill(n + ".bias", {out});
        }
    };
    auto norm = [&](const std::string& n) {
        fill(n + ".weight", {d});
        fill(n + ".bias", {d});
    };
    auto attention = [&](const std::string& n) {
        linear(n + ".q_proj", d, d, true);
        linear(n + ".k_proj", d, d, false);
        linear(n + ".v_proj", d, d, true);
        linear(n + ".out_proj", d, d, true);
    };
    fill("model.encoder.conv1.weight", {d, s.melBands, 3});
    fill("model.encoder.conv1.bias", {d});
    fill("model.encoder.conv2.weight", {d, d, 3});
    fill("model.encoder.conv2.bias", {d});
    fill("model.encoder.embed_positions.weight", {1500, d});
    for (int i = 0; i < s.encoderLayers; ++i) {
        const std::string n = "model.encoder.layers." + std::to_string(i);
        attention(n + ".self_attn");
        norm(n + ".self_attn_layer_norm");
        linear(n + ".fc1", ffn, d, true);
        linear(n + ".fc2", d, ffn, true);
        norm(n + ".final_layer_norm");
    }
    norm("model.encoder.layer_norm");
    fill("model.decoder.embed_tokens.weight", {vocabularySize(s.melBands), d});
    fill("model.decoder.embed_positions.weight", {448, d});
    for (int i = 0; i < s.decoderLayers; ++i) {
        const std::string n = "model.decoder.layers." + std::to_string(i);
        attention(n + ".self_attn");
        norm(n + ".self_attn_layer_norm");
        attention(n + ".encoder_attn");
        norm(n + ".encoder_attn_layer_norm");
        linear(n + ".fc1", ffn, d, true);
        linear(n + ".fc2", d, ffn, true);
        norm(n + ".final_layer_norm");
    }
    norm("model.decoder.layer_norm");
}

// The crafted models: one layer each side and one head, so every weight can be set by hand.
FixtureShape craftedShape(int width) {
    FixtureShape s;
    s.encoderLayers = 1;
    s.decoderLayers = 1;
    s.width = width;
    s.heads = 1;
    return s;
}

} // namespace

std::filesystem::path defaultVocabularyFolder() {
    if (const char* env = std::getenv("QUILLMIC_WHISPER_VOCABULARY")) {
        return env;
    }
    return QUILLMIC_WHISPER_VOCABULARY;
}

void writeRandomModel(const std::filesystem::path& folder, const FixtureShape& s,
                      const std::filesystem::path& vocabularyFolder) {
    const int ffn = s.ffn > 0 ? s.ffn : 4 * s.width;
    writeConfigs(folder, s, ffn, vocabularyFolder);
    std::mt19937 rng(s.seed);
    std::normal_distribution<float> normal;
    Writer w{s.dtype, {}};
    forEachTensor(s, ffn, [&](const std::string& name, std::vector<int64_t> shape) {
        int64_t count = 1;
        for (auto v : shape) {
            count *= v;
        }
        std::vector<float> values(static_cast<size_t>(count));
        const bool isNormWeight = name.find("norm.weight") != std::string::npos;
        const bool isBias = name.ends_with(".bias");
        const int64_t fanIn = shape.size() >= 2 ? count / shape[0] : 1;
        const float scale = isBias ? 0.02f : 1.0f / std::sqrt(float(fanIn));
        for (auto& v : values) {
            v = isNormWeight ? 1.0f + 0.1f * normal(rng) : normal(rng) * scale;
        }
        w.add(name, std::move(shape), values);
    });
    writeSafetensors(folder / "model.safetensors", w.tensors, {{"format", "pt"}});
}

void writeCraftedModel(const std::filesystem::path& folder, const std::filesystem::path& vocabularyFolder) {
    const FixtureShape s = craftedShape(48);
    const int ffn = 16;
    writeConfigs(folder, s, ffn, vocabularyFolder);
    const auto tok = Tokenizer::fromFile(folder / "tokenizer.json");

    // The chain of tokens: the prefill prompt, the sentence, then <|endoftext|>.
    std::vector<int32_t> chain = {50258, 50259, 50359, 50363};
    for (int32_t id : tok.encode(craftedSentence)) {
        chain.push_back(id);
    }
    const int32_t endOfText = 50257, noSpeech = 50362;
    const size_t links = chain.size(); // token k's successor is chain[k + 1], the last one's <|endoftext|>
    constexpr size_t identity = 0, successor = 16, silence = 32; // residual channel groups
    if (links > 16) {
        throw std::logic_error("crafted sentence too long for the crafted model");
    }
    const size_t d = size_t(s.width);
    std::vector<float> embedding(size_t(vocabularySize(s.melBands)) * d, 0.0f);
    for (size_t k = 0; k < links; ++k) {
        embedding[size_t(chain[k]) * d + identity + k] = 1.0f;
        if (k > 0) {
            embedding[size_t(chain[k]) * d + successor + k - 1] = 1.0f;
        }
    }
    embedding[size_t(endOfText) * d + successor + links - 1] = 1.0f;
    embedding[size_t(noSpeech) * d + silence] = 2.0f;
    // Decoded with timestamps, <|notimestamps|> is masked: the window opens at <|0.00|>, which goes on alike.
    const int32_t firstTimestamp = 50364;
    embedding[size_t(firstTimestamp) * d + identity + 3] = 1.0f;
    embedding[size_t(firstTimestamp) * d + successor + 2] = 1.0f;

    // Encoder channels: 0 carries "this frame has sound", 1 a constant on quiet frames that keeps the layer
    // norm from scaling their near-zero sound channel up.
    constexpr size_t sound = 0, steady = 1;
    // Mean normalised log-mel over the bands: about -1.5 for digital silence, -0.75 for the padding behind
    // speech, above -0.5 for frames with sound.
    constexpr float soundThreshold = -0.5f, soundGain = 10.0f;
    const float crossQuery = 173.0f; // score ~25 on frames with sound after the 1/sqrt(48) scaling
    const float silenceGain = 300.0f;

    Writer w{s.dtype, {}};
    forEachTensor(s, ffn, [&](const std::string& name, std::vector<int64_t> shape) {
        int64_t count = 1;
        for (auto v : shape) {
            count *= v;
        }
        std::vector<float> v(size_t(count), 0.0f);
        if (name.find("norm.weight") != std::string::npos) {
            std::fill(v.begin(), v.end(), 1.0f);
        }
        if (name == "model.encoder.conv1.weight") {
            for (int b = 0; b < s.melBands; ++b) {
                v[(sound * size_t(s.melBands) + size_t(b)) * 3 + 1] = soundGain / float(s.melBands);
            }
        } else if (name == "model.encoder.conv1.bias") {
            v[sound] = -soundGain * soundThreshold;
        } else if (name == "model.encoder.conv2.weight") {
            v[(sound * d + sound) * 3 + 1] = 1.0f;
            // The constant falls to zero on frames with sound, so those normalise to exactly one vector.
            v[(steady * d + sound) * 3 + 1] = -1.0f;
        } else if (name == "model.encoder.conv2.bias") {
            v[steady] = 1.0f;
        } else if (name == "model.encoder.layer_norm.weight") {
            std::fill(v.begin(), v.end(), 0.0f);
            v[sound] = 1.0f / std::sqrt(float(d - 1));
        } else if (name == "model.decoder.embed_tokens.weight") {
            v = embedding;
        } else if (name == "model.decoder.layers.0.encoder_attn.k_proj.weight") {
            v[0 * d + sound] = 1.0f;
        } else if (name == "model.decoder.layers.0.encoder_attn.q_proj.bias") {
            v[0] = crossQuery;
        } else if (name == "model.decoder.layers.0.encoder_attn.v_proj.weight") {
            v[0 * d + sound] = 1.0f;
        } else if (name == "model.decoder.layers.0.encoder_attn.out_proj.weight") {
            v[silence * d + 0] = -silenceGain;
        } else if (name == "model.decoder.layers.0.encoder_attn.out_proj.bias") {
            v[silence] = silenceGain;
        } else if (name == "model.decoder.layers.0.fc1.weight") {
            for (size_t k = 0; k < links; ++k) {
                v[k * d + identity + k] = 1.0f;
            }
        } else if (name == "model.decoder.layers.0.fc1.bias") {
            std::fill(v.begin(), v.end(), -2.0f);
        } else if (name == "model.decoder.layers.0.fc2.weight") {
            for (size_t k = 0; k < links; ++k) {
                v[(successor + k) * size_t(ffn) + k] = 10.0f;
            }
        } else if (name == "model.decoder.layer_norm.weight") {
            std::fill(v.begin(), v.end(), 4.0f);
        }
        w.add(name, std::move(shape), v);
    });
    writeSafetensors(folder / "model.safetensors", w.tensors, {{"format", "pt"}});
}

void writeCraftedLongTakeModel(const std::filesystem::path& folder, const std::filesystem::path& vocabularyFolder) {
    const FixtureShape s = craftedShape(64);
    constexpr size_t nodes = 24;    // tokens the decoder can follow, one hidden unit each
    const int ffn = int(nodes) + 2; // and one for each way a window can open
    writeConfigs(folder, s, ffn, vocabularyFolder);
    const auto tok = Tokenizer::fromFile(folder / "tokenizer.json");

    const int32_t startOfTranscript = 50258, english = 50259, transcribe = 50359, noTimestamps = 50363;
    const int32_t endOfText = 50257, noSpeech = 50362, timestampBegin = 50364;
    const auto timestamp = [&](double seconds) { return timestampBegin + int32_t(std::lround(seconds / 0.02)); };
    const auto first = tok.encode(craftedSentence), second = tok.encode(longTakeSecondSentence);

    // Residual channel groups: node k's token carries identity[k]; the MLP turns it into successor[k], which the
    // embeddings of k's successors carry. gate is positive when most of the window's sound is the low tone; the
    // MLP turns it, at an opening token, into opensFirst or opensSecond, which the sentences' first tokens carry.
    const size_t d = size_t(s.width);
    constexpr size_t identity = 0, successor = nodes, silence = 2 * nodes, gate = silence + 1;
    constexpr size_t opensFirst = gate + 1, opensSecond = gate + 2;
    std::vector<float> embedding(size_t(vocabularySize(s.melBands)) * d, 0.0f);
    std::vector<int32_t> nodeTokens;
    const auto node = [&](int32_t token) {
        const auto it = std::find(nodeTokens.begin(), nodeTokens.end(), token);
        if (it != nodeTokens.end()) {
            return size_t(it - nodeTokens.begin());
        }
        if (nodeTokens.size() == nodes) {
            throw std::logic_error("crafted long-take sentences too long for the crafted model");
        }
        nodeTokens.push_back(token);
        embedding[size_t(token) * d + identity + nodeTokens.size() - 1] = 1.0f;
        return nodeTokens.size() - 1;
    };
    const auto link = [&](int32_t from, int32_t to) { embedding[size_t(to) * d + successor + node(from)] = 1.0f; };
    const auto chain = [&](int32_t from, const std::vector<int32_t>& tokens, int32_t after) {
        for (int32_t t : tokens) {
            link(from, t);
            from = t;
        }
        link(from, after);
    };
    link(startOfTranscript, english);
    link(english, transcribe);
    link(transcribe, noTimestamps);
    link(transcribe, timestampBegin); // the opening <|0.00|> when <|notimestamps|> is masked
    const size_t openings[] = {node(noTimestamps), node(timestampBegin)};
    chain(first.front(), {first.begin() + 1, first.end()}, timestamp(longTakeFirstEnd));
    link(timestamp(longTakeFirstEnd), timestamp(longTakeSecondStart));
    link(timestamp(longTakeSecondStart), second.front());
    chain(second.front(), {second.begin() + 1, second.end()}, endOfText);
    if (nodeTokens.size() != 7 + first.size() + second.size()) {
        throw std::logic_error("the crafted long-take sentences share a token");
    }
    embedding[size_t(first.front()) * d + opensFirst] = 1.0f;
    embedding[size_t(second.front()) * d + opensSecond] = 1.0f;
    embedding[size_t(noSpeech) * d + silence] = 2.0f;

    // Encoder channels: low and high are the tones' bands above a threshold, steady a constant on quiet frames
    // that keeps the layer norm from scaling their near-zero channels up. Tone frames normalise to one.
    constexpr size_t low = 0, high = 1, steady = 2;
    struct Band {
        size_t channel;
        int from, to; // mel bands, inclusive
    };
    // Mean normalised log-mel over a tone's bands: above 0.38 while it sounds, below 0.02 otherwise.
    const Band bands[] = {{low, 3, 9}, {high, 47, 51}};
    constexpr float bandThreshold = 0.2f, bandGain = 10.0f;
    const float crossQuery = 200.0f; // score 25 on frames with a tone after the 1/sqrt(64) scaling
    const float silenceGain = 100.0f;
    // A tone frame's value: the layer norm leaves -1/(d - 1) on the tone's other channel.
    const float toneLevel = 1.0f - 1.0f / float(d - 1);
    const float gateGain = 4.0f, gateMidpoint = 0.35f; // of the low tone's share of the window's sound

    Writer w{s.dtype, {}};
    forEachTensor(s, ffn, [&](const std::string& name, std::vector<int64_t> shape) {
        int64_t count = 1;
        for (auto v : shape) {
            count *= v;
        }
        std::vector<float> v(size_t(count), 0.0f);
        if (name.find("norm.weight") != std::string::npos) {
            std::fill(v.begin(), v.end(), 1.0f);
        }
        const size_t mels = size_t(s.melBands);
        if (name == "model.encoder.conv1.weight") {
            for (const auto& b : bands) {
                for (int m = b.from; m <= b.to; ++m) {
                    v[(b.channel * mels + size_t(m)) * 3 + 1] = bandGain / float(b.to - b.from + 1);
                }
            }
        } else if (name == "model.encoder.conv1.bias") {
            v[low] = v[high] = -bandGain * bandThreshold;
        } else if (name == "model.encoder.conv2.weight") {
            v[(low * d + low) * 3 + 1] = v[(high * d + high) * 3 + 1] = 1.0f;
            v[(steady * d + low) * 3 + 1] = v[(steady * d + high) * 3 + 1] = -1.0f;
        } else if (name == "model.encoder.conv2.bias") {
            v[steady] = 1.0f;
        } else if (name == "model.encoder.layer_norm.weight") {
            std::fill(v.begin(), v.end(), 0.0f);
            v[low] = v[high] = 1.0f / std::sqrt(float(d - 1));
        } else if (name == "model.decoder.embed_tokens.weight") {
            v = embedding;
        } else if (name == "model.decoder.layers.0.encoder_attn.k_proj.weight") {
            v[0 * d + low] = v[0 * d + high] = 1.0f;
        } else if (name == "model.decoder.layers.0.encoder_attn.q_proj.bias") {
            v[0] = crossQuery;
        } else if (name == "model.decoder.layers.0.encoder_attn.v_proj.weight") {
            v[0 * d + low] = v[0 * d + high] = 1.0f; // sound
            v[1 * d + low] = 1.0f;                   // the low tone
        } else if (name == "model.decoder.layers.0.encoder_attn.out_proj.weight") {
            v[silence * d + 0] = -silenceGain;
            v[gate * d + 1] = gateGain;
        } else if (name == "model.decoder.layers.0.encoder_attn.out_proj.bias") {
            v[silence] = silenceGain * toneLevel;
            v[gate] = -gateGain * gateMidpoint;
        } else if (name == "model.decoder.layers.0.fc1.weight") {
            for (size_t k = 0; k < nodes; ++k) {
                v[k * d + identity + k] = 1.0f;
            }
            // The gate alone, at any other token, stays below the bias.
            for (size_t k : openings) {
                v[nodes * d + identity + k] = v[(nodes + 1) * d + identity + k] = 2.0f;
            }
            v[nodes * d + gate] = 1.0f;
            v[(nodes + 1) * d + gate] = -1.0f;
        } else if (name == "model.decoder.layers.0.fc1.bias") {
            std::fill(v.begin(), v.end(), -2.0f);
            v[nodes] = v[nodes + 1] = -9.0f;
        } else if (name == "model.decoder.layers.0.fc2.weight") {
            for (size_t k = 0; k < nodes; ++k) {
                v[(successor + k) * size_t(ffn) + k] = 10.0f;
            }
            v[opensFirst * size_t(ffn) + nodes] = v[opensSecond * size_t(ffn) + nodes + 1] = 10.0f;
        } else if (name == "model.decoder.layer_norm.weight") {
            std::fill(v.begin(), v.end(), 4.0f);
        }
        w.add(name, std::move(shape), v);
    });
    writeSafetensors(folder / "model.safetensors", w.tensors, {{"format", "pt"}});
}

} // namespace qm::whisper
