#include "FixtureModel.h"

#include "CatalogueTemplates.h"
#include "llm/QuantizedMatrix.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace qm::llm::test {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

Json addedToken(int id, const std::string& content, bool rstrip) {
    return Json{{"id", id},         {"content", content},  {"single_word", false}, {"lstrip", false},
                {"rstrip", rstrip}, {"normalized", false}, {"special", true}};
}

// Vocabulary entries for the merge results, in merge order, after `vocab`'s current entries.
void addMerges(Json& vocab, Json& merges, const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [a, b] : pairs) {
        merges.push_back(a + " " + b);
        if (!vocab.contains(a + b)) {
            vocab[a + b] = vocab.size();
        }
    }
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

struct Weights {
    std::mt19937 random;
    std::vector<TensorData> tensors;
    const FixtureSpec& spec;

    std::vector<float> normal(size_t n, float stddev, float mean = 0.0f) {
        std::normal_distribution<float> d(mean, stddev);
        std::vector<float> v(n);
        for (float& x : v) {
            x = d(random);
        }
        return v;
    }

    void plain(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values) {
        tensors.push_back(tensorFromFloats(name, spec.floatType, std::move(shape), values));
    }

    void quantized(const std::string& module, int64_t rows, int64_t cols, float stddev) {
        const std::vector<float> w = normal(static_cast<size_t>(rows * cols), stddev);
        const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), rows, cols, spec.bits, spec.groupSize);
        TensorData words{module + ".weight", DType::U32, {rows, q.wordsPerRow()}, {}};
        words.bytes.resize(static_cast<size_t>(rows * q.wordsPerRow()) * 4);
        std::memcpy(words.bytes.data(), q.words(), words.bytes.size());
        tensors.push_back(std::move(words));
        const size_t groups = static_cast<size_t>(rows * q.groupsPerRow());
        plain(module + ".scales", {rows, q.groupsPerRow()}, std::vector<float>(q.scales(), q.scales() + groups));
        plain(module + ".biases", {rows, q.groupsPerRow()}, std::vector<float>(q.biases(), q.biases() + groups));
    }
};

} // namespace

std::vector<std::string> byteLevelAlphabet() {
    std::vector<std::string> chars(256);
    uint32_t next = 256;
    for (uint32_t b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
        chars[b] = utf8(printable ? b : next++);
    }
    return chars;
}

std::string qwenTokenizerJson() {
    Json vocab = Json::object();
    for (const std::string& c : byteLevelAlphabet()) {
        vocab[c] = vocab.size();
    }
    Json merges = Json::array();
    const std::string sp = "\xC4\xA0"; // Ġ, the stand-in for a space
    addMerges(vocab, merges,
              {{sp, "t"},  {"h", "e"},         {sp + "t", "he"}, {"i", "n"},   {sp, "a"},     {"e", "r"},
               {"o", "n"}, {sp, "s"},          {"r", "e"},       {"a", "t"},   {"l", "l"},    {sp, "w"},
               {"o", "r"}, {"e", "l"},         {"H", "el"},      {"Hel", "l"}, {"Hell", "o"}, {sp + "w", "or"},
               {"l", "d"}, {sp + "wor", "ld"}, {"t", "h"},       {sp, "th"},   {"i", "s"}});
    const auto base = static_cast<int>(vocab.size());
    const Json added =
        Json::array({addedToken(base, "<|endoftext|>", false), addedToken(base + 1, "<|im_start|>", false),
                     addedToken(base + 2, "<|im_end|>", false)});
    const Json byteLevel = {
        {"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
    const Json split = {{"type", "Split"},
                        {"pattern",
                         {{"Regex", "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| "
                                    "?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}}},
                        {"behavior", "Isolated"},
                        {"invert", false}};
    const Json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer", {{"type", "Sequence"}, {"pretokenizers", Json::array({split, byteLevel})}}},
        {"post_processor", byteLevel},
        {"decoder", byteLevel},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", merges}}}};
    return tokenizer.dump(1);
}

std::string phiTokenizerJson() {
    Json vocab = Json::object();
    vocab["<unk>"] = 0;
    vocab["<s>"] = 1;
    vocab["</s>"] = 2;
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = vocab.size();
    }
    const std::string sp = "\xE2\x96\x81"; // ▁
    for (const char* piece : {sp.c_str(), "e", "t", "a", "o", "i", "n", "s", "h", "r", "l", "d", "H",
                              "W",        "u", "c", "m", "w", ",", ".", "!", "y", "g", "f", "p", "b"}) {
        vocab[piece] = vocab.size();
    }
    Json merges = Json::array();
    addMerges(vocab, merges,
              {{sp, "t"},       {"h", "e"},        {sp + "t", "he"},   {"i", "n"},       {sp, "a"},
               {"e", "r"},      {"o", "n"},        {sp, "s"},          {"r", "e"},       {"a", "t"},
               {"l", "l"},      {sp, "H"},         {sp, "W"},          {"o", "r"},       {"l", "d"},
               {sp + "H", "e"}, {sp + "He", "ll"}, {sp + "Hell", "o"}, {sp + "W", "or"}, {sp + "Wor", "ld"},
               {sp, "w"}});
    const auto base = static_cast<int>(vocab.size());
    const Json added =
        Json::array({addedToken(0, "<unk>", false), addedToken(1, "<s>", false), addedToken(2, "</s>", true),
                     addedToken(base, "<|endoftext|>", false), addedToken(base + 1, "<|assistant|>", true),
                     addedToken(base + 2, "<|system|>", true), addedToken(base + 3, "<|end|>", true),
                     addedToken(base + 4, "<|user|>", true)});
    const Json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer",
         {{"type", "Sequence"},
          {"normalizers", Json::array({{{"type", "Prepend"}, {"prepend", sp}},
                                       {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", sp}}})}}},
        {"pre_tokenizer", nullptr},
        {"post_processor", nullptr},
        {"decoder",
         {{"type", "Sequence"},
          {"decoders", Json::array({{{"type", "Replace"}, {"pattern", {{"String", sp}}}, {"content", " "}},
                                    {{"type", "ByteFallback"}},
                                    {{"type", "Fuse"}},
                                    {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}})}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", "<unk>"},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", true},
          {"byte_fallback", true},
          {"vocab", vocab},
          {"merges", merges}}}};
    return tokenizer.dump(1);
}

nlohmann::json writeFixtureModel(const std::filesystem::path& folder, const FixtureSpec& spec) {
    std::filesystem::create_directories(folder);
    const std::string tokenizerText = spec.phi3 ? phiTokenizerJson() : qwenTokenizerJson();
    const Json tokenizer = Json::parse(tokenizerText);
    const auto firstAdded = static_cast<int>(tokenizer["model"]["vocab"].size());
    const int tokenCount = firstAdded + (spec.phi3 ? 5 : 3);
    const int vocab = (tokenCount + 63) / 64 * 64; // padded, as the published models pad theirs
    const int headDim = spec.hidden / spec.heads;
    const int kvHeads = spec.phi3 ? spec.heads : spec.kvHeads;
    const int64_t qDim = int64_t{spec.heads} * headDim;
    const int64_t kvDim = int64_t{kvHeads} * headDim;

    nlohmann::json config = {{"hidden_size", spec.hidden},
                             {"intermediate_size", spec.intermediate},
                             {"num_hidden_layers", spec.layers},
                             {"num_attention_heads", spec.heads},
                             {"num_key_value_heads", kvHeads},
                             {"vocab_size", vocab},
                             {"quantization", {{"group_size", spec.groupSize}, {"bits", spec.bits}}}};
    if (spec.phi3) {
        std::vector<float> shortFactor;
        std::vector<float> longFactor;
        for (int i = 0; i < headDim / 2; ++i) {
            shortFactor.push_back(1.0f + 0.05f * static_cast<float>(i));
            longFactor.push_back(2.0f + 0.5f * static_cast<float>(i));
        }
        const int original = spec.originalMaxPositions > 0 ? spec.originalMaxPositions : 4096;
        config.update(
            {{"model_type", "phi3"},
             {"architectures", {"Phi3ForCausalLM"}},
             {"rms_norm_eps", 1e-5},
             {"rope_theta", 10000.0},
             {"max_position_embeddings", original * 32},
             {"original_max_position_embeddings", original},
             {"rope_scaling", {{"type", "longrope"}, {"short_factor", shortFactor}, {"long_factor", longFactor}}},
             {"tie_word_embeddings", false},
             {"eos_token_id", firstAdded},
             {"bos_token_id", 1}});
    } else {
        config.update({{"model_type", "qwen2"},
                       {"architectures", {"Qwen2ForCausalLM"}},
                       {"rms_norm_eps", 1e-6},
                       {"rope_theta", 1000000.0},
                       {"max_position_embeddings", 32768},
                       {"tie_word_embeddings", true},
                       {"eos_token_id", firstAdded + 2},
                       {"bos_token_id", firstAdded}});
    }

    Weights w{std::mt19937(spec.seed), {}, spec};
    const float inScale = 1.0f / std::sqrt(static_cast<float>(spec.hidden));
    w.quantized("model.embed_tokens", vocab, spec.hidden, 1.0f);
    for (int l = 0; l < spec.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        w.plain(p + "input_layernorm.weight", {spec.hidden}, w.normal(spec.hidden, 0.1f, 1.0f));
        w.plain(p + "post_attention_layernorm.weight", {spec.hidden}, w.normal(spec.hidden, 0.1f, 1.0f));
        if (spec.phi3) {
            w.quantized(p + "self_attn.qkv_proj", qDim + 2 * kvDim, spec.hidden, inScale * 2.0f);
            w.quantized(p + "mlp.gate_up_proj", 2 * spec.intermediate, spec.hidden, inScale * 2.0f);
        } else {
            for (const std::string name : {"q_proj", "k_proj", "v_proj"}) {
                const int64_t rows = name == "q_proj" ? qDim : kvDim;
                w.quantized(p + "self_attn." + name, rows, spec.hidden, inScale * 2.0f);
                w.plain(p + "self_attn." + name + ".bias", {rows}, w.normal(static_cast<size_t>(rows), 0.2f));
            }
            w.quantized(p + "mlp.gate_proj", spec.intermediate, spec.hidden, inScale * 2.0f);
            w.quantized(p + "mlp.up_proj", spec.intermediate, spec.hidden, inScale * 2.0f);
        }
        w.quantized(p + "self_attn.o_proj", spec.hidden, qDim, inScale);
        w.quantized(p + "mlp.down_proj", spec.hidden, spec.intermediate,
                    1.0f / std::sqrt(static_cast<float>(spec.intermediate)));
    }
    w.plain("model.norm.weight", {spec.hidden}, w.normal(spec.hidden, 0.1f, 1.0f));
    if (spec.phi3) {
        w.quantized("lm_head", vocab, spec.hidden, inScale * 4.0f);
    }
    writeSafetensors(folder / "model.safetensors", w.tensors, {{"format", "mlx"}});

    writeText(folder / "config.json", config.dump(2));
    writeText(folder / "tokenizer.json", tokenizerText);
    Json tokenizerConfig = {{"add_bos_token", false},
                            {"add_eos_token", false},
                            {"model_max_length", 32768},
                            {"tokenizer_class", spec.phi3 ? "LlamaTokenizer" : "Qwen2Tokenizer"}};
    if (spec.phi3) {
        tokenizerConfig.update({{"bos_token", "<s>"},
                                {"eos_token", "<|endoftext|>"},
                                {"unk_token", "<unk>"},
                                {"pad_token", "<|endoftext|>"},
                                {"chat_template", phi35Template}});
    } else {
        tokenizerConfig.update({{"bos_token", nullptr},
                                {"eos_token", "<|im_end|>"},
                                {"pad_token", "<|endoftext|>"},
                                {"chat_template", qwen25Template}});
    }
    writeText(folder / "tokenizer_config.json", tokenizerConfig.dump(2));
    const Json generation =
        spec.phi3 ? Json{{"bos_token_id", 1}, {"eos_token_id", {firstAdded + 3, firstAdded + 1, firstAdded}}}
                  : Json{{"bos_token_id", firstAdded}, {"eos_token_id", {firstAdded + 2, firstAdded}}};
    writeText(folder / "generation_config.json", generation.dump(2));
    return config;
}

} // namespace qm::llm::test
