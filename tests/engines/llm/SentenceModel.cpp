#include "SentenceModel.h"

#include "CatalogueTemplates.h"
#include "FixtureModel.h"
#include "common/Safetensors.h"
#include "llm/QuantizedMatrix.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace qm::llm::test {

namespace {

using Json = nlohmann::ordered_json;

constexpr int hidden = 64;
constexpr int groupSize = 64;
// The residual dimension of every token outside the chain.
constexpr int otherDimension = hidden - 1;
// RMS-normalised one-hot vectors hold sqrt(hidden) = 8; times this the winning logit is 128, all others 0.
constexpr float linkWeight = 16.0f;

std::vector<std::string> pieces(const std::string& sentence) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : sentence) {
        if (c == ' ' && !current.empty()) {
            out.push_back(current);
            current.clear();
        }
        if (c == ',' || c == '.' || c == '!' || c == '?') {
            if (!current.empty()) {
                out.push_back(current);
            }
            out.emplace_back(1, c);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

std::vector<std::string> byteLevelCharacters(const std::string& text) {
    static const std::vector<std::string> alphabet = byteLevelAlphabet();
    std::vector<std::string> chars;
    for (const unsigned char c : text) {
        chars.push_back(alphabet[c]);
    }
    return chars;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void addQuantized(std::vector<TensorData>& tensors, const std::string& module, int64_t rows, int64_t cols,
                  const std::vector<float>& weights) {
    const QuantizedMatrix q = QuantizedMatrix::quantize(weights.data(), rows, cols, 4, groupSize);
    TensorData words{module + ".weight", DType::U32, {rows, q.wordsPerRow()}, {}};
    words.bytes.resize(static_cast<size_t>(rows * q.wordsPerRow()) * 4);
    std::memcpy(words.bytes.data(), q.words(), words.bytes.size());
    tensors.push_back(std::move(words));
    const size_t groups = static_cast<size_t>(rows * q.groupsPerRow());
    tensors.push_back(tensorFromFloats(module + ".scales", DType::BF16, {rows, q.groupsPerRow()},
                                       std::vector<float>(q.scales(), q.scales() + groups)));
    tensors.push_back(tensorFromFloats(module + ".biases", DType::BF16, {rows, q.groupsPerRow()},
                                       std::vector<float>(q.biases(), q.biases() + groups)));
}

void addZero(std::vector<TensorData>& tensors, const std::string& module, int64_t rows, int64_t cols) {
    addQuantized(tensors, module, rows, cols, std::vector<float>(static_cast<size_t>(rows * cols), 0.0f));
}

} // namespace

void writeSentenceModel(const std::filesystem::path& folder, const SentenceModelSpec& spec) {
    std::filesystem::create_directories(folder);

    // The tokenizer: the fixture's byte-level one, plus merges that build each piece of the sentence.
    Json tokenizer = Json::parse(qwenTokenizerJson());
    Json& vocab = tokenizer["model"]["vocab"];
    Json& merges = tokenizer["model"]["merges"];
    std::set<std::string> knownMerges;
    for (const auto& m : merges) {
        knownMerges.insert(m.get<std::string>());
    }
    const std::vector<std::string> pieceList = pieces(spec.sentence);
    const std::set<std::string> distinct(pieceList.begin(), pieceList.end());
    if (pieceList.empty() || distinct.size() != pieceList.size() || pieceList.size() + 2 > size_t{hidden}) {
        throw std::invalid_argument("the sentence needs 1 to 62 distinct pieces");
    }
    std::vector<int> chain;
    for (const std::string& piece : pieceList) {
        const std::vector<std::string> chars = byteLevelCharacters(piece);
        std::string built = chars.front();
        for (size_t i = 1; i < chars.size(); ++i) {
            const std::string line = built + " " + chars[i];
            built += chars[i];
            if (knownMerges.insert(line).second) {
                merges.push_back(line);
            }
            if (!vocab.contains(built)) {
                vocab[built] = vocab.size();
            }
        }
        chain.push_back(vocab.at(built).get<int>());
    }
    // The special tokens follow the vocabulary, as in the published tokenizers.
    const auto firstAdded = static_cast<int>(vocab.size());
    int nextId = firstAdded;
    for (auto& token : tokenizer["added_tokens"]) {
        token["id"] = nextId++;
    }
    const int lineFeed = vocab.at(byteLevelAlphabet()['\n']).get<int>();
    const int endOfTurn = firstAdded + 2; // <|im_end|>

    const int tokenCount = nextId;
    const int vocabSize = (tokenCount + 63) / 64 * 64;

    // Each chain token's own dimension; the line feed before the answer is the chain's first link.
    std::map<int, int> dimension;
    std::map<int, int> next;
    int previous = lineFeed;
    dimension[lineFeed] = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        dimension[chain[i]] = static_cast<int>(i) + 1;
        next[previous] = chain[i];
        previous = chain[i];
    }
    next[previous] = endOfTurn;

    std::vector<float> embedding(static_cast<size_t>(vocabSize) * hidden, 0.0f);
    std::vector<float> head(static_cast<size_t>(vocabSize) * hidden, 0.0f);
    for (int t = 0; t < vocabSize; ++t) {
        const auto d = dimension.find(t);
        embedding[static_cast<size_t>(t) * hidden + (d != dimension.end() ? d->second : otherDimension)] = 1.0f;
    }
    for (const auto& [from, to] : next) {
        head[static_cast<size_t>(to) * hidden + dimension.at(from)] = linkWeight;
    }
    head[static_cast<size_t>(endOfTurn) * hidden + otherDimension] = linkWeight;

    const int heads = 4;
    const int kvHeads = 2;
    const int headDim = hidden / heads;
    const int intermediate = 64;
    std::vector<TensorData> tensors;
    const std::vector<float> ones(hidden, 1.0f);
    addQuantized(tensors, "model.embed_tokens", vocabSize, hidden, embedding);
    const std::string p = "model.layers.0.";
    tensors.push_back(tensorFromFloats(p + "input_layernorm.weight", DType::BF16, {hidden}, ones));
    tensors.push_back(tensorFromFloats(p + "post_attention_layernorm.weight", DType::BF16, {hidden}, ones));
    for (const std::string name : {"q_proj", "k_proj", "v_proj"}) {
        const int64_t rows = name == "q_proj" ? int64_t{heads} * headDim : int64_t{kvHeads} * headDim;
        addZero(tensors, p + "self_attn." + name, rows, hidden);
        tensors.push_back(tensorFromFloats(p + "self_attn." + name + ".bias", DType::BF16, {rows},
                                           std::vector<float>(static_cast<size_t>(rows), 0.0f)));
    }
    addZero(tensors, p + "self_attn.o_proj", hidden, int64_t{heads} * headDim);
    addZero(tensors, p + "mlp.gate_proj", intermediate, hidden);
    addZero(tensors, p + "mlp.up_proj", intermediate, hidden);
    addZero(tensors, p + "mlp.down_proj", hidden, intermediate);
    tensors.push_back(tensorFromFloats("model.norm.weight", DType::BF16, {hidden}, ones));
    addQuantized(tensors, "lm_head", vocabSize, hidden, head);
    writeSafetensors(folder / "model.safetensors", tensors, {{"format", "mlx"}});

    const nlohmann::json config = {{"model_type", "qwen2"},
                                   {"architectures", {"Qwen2ForCausalLM"}},
                                   {"hidden_size", hidden},
                                   {"intermediate_size", intermediate},
                                   {"num_hidden_layers", 1},
                                   {"num_attention_heads", heads},
                                   {"num_key_value_heads", kvHeads},
                                   {"vocab_size", vocabSize},
                                   {"rms_norm_eps", 1e-6},
                                   {"rope_theta", 1000000.0},
                                   {"max_position_embeddings", 262144},
                                   {"tie_word_embeddings", false},
                                   {"eos_token_id", endOfTurn},
                                   {"bos_token_id", firstAdded},
                                   {"quantization", {{"group_size", groupSize}, {"bits", 4}}}};
    writeText(folder / "config.json", config.dump(2));
    writeText(folder / "tokenizer.json", tokenizer.dump(1));

    std::string chatTemplate = qwen25Template;
    if (spec.promptRepeats > 1) {
        std::string body;
        for (int i = 0; i < spec.promptRepeats; ++i) {
            body += "{{- message['content'] }}";
        }
        chatTemplate = "{%- for message in messages %}{{- '<|im_start|>' + message['role'] + '\\n' }}" + body +
                       "{{- '<|im_end|>\\n' }}{%- endfor %}"
                       "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}{%- endif %}";
    }
    const Json tokenizerConfig = {{"add_bos_token", false},       {"add_eos_token", false},
                                  {"model_max_length", 262144},   {"tokenizer_class", "Qwen2Tokenizer"},
                                  {"bos_token", nullptr},         {"eos_token", "<|im_end|>"},
                                  {"pad_token", "<|endoftext|>"}, {"chat_template", chatTemplate}};
    writeText(folder / "tokenizer_config.json", tokenizerConfig.dump(2));
    const Json generation = {{"bos_token_id", firstAdded}, {"eos_token_id", {endOfTurn, firstAdded}}};
    writeText(folder / "generation_config.json", generation.dump(2));
}

} // namespace qm::llm::test
