#include "llm/Model.h"

#include "common/FormatError.h"
#include "common/StreamingDetokenizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qm::llm {

namespace {

namespace fs = std::filesystem;

nlohmann::json readJson(const fs::path& file, bool required) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (required) {
            throw FormatError("missing " + file.filename().string() + " in " + file.parent_path().string());
        }
        return nlohmann::json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(file.filename().string() + " is not valid JSON: " + e.what());
    }
}

// tokenizer_config.json writes special tokens as strings or as {"content": ...} objects.
std::string tokenText(const nlohmann::json& config, const char* key) {
    const auto it = config.find(key);
    if (it == config.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_object() && it->contains("content") && (*it)["content"].is_string()) {
        return (*it)["content"].get<std::string>();
    }
    return {};
}

void addIds(const nlohmann::json& json, std::vector<int32_t>& ids) {
    const auto it = json.find("eos_token_id");
    if (it == json.end()) {
        return;
    }
    if (it->is_number_integer()) {
        ids.push_back(it->get<int32_t>());
    } else if (it->is_array()) {
        for (const auto& id : *it) {
            if (id.is_number_integer()) {
                ids.push_back(id.get<int32_t>());
            }
        }
    }
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Model::Model(Checkpoint checkpoint, Tokenizer tokenizer, unsigned threads)
    : checkpoint_(std::move(checkpoint)), tokenizer_(std::move(tokenizer)), pool_(threads) {}

std::unique_ptr<Model> Model::load(const fs::path& folder, unsigned threads) {
    if (!fs::is_directory(folder)) {
        throw FormatError("model folder " + folder.string() + " does not exist");
    }
    const nlohmann::json configJson = readJson(folder / "config.json", true);
    ModelConfig config = ModelConfig::fromJson(configJson);
    const nlohmann::json tokenizerConfig = readJson(folder / "tokenizer_config.json", true);
    const nlohmann::json generationConfig = readJson(folder / "generation_config.json", false);
    const nlohmann::json tokenizerJson = readJson(folder / "tokenizer.json", true);

    std::unique_ptr<Model> model(
        new Model(Checkpoint::open(folder), Tokenizer::fromJson(tokenizerJson.dump()), threads));
    DecoderWeights weights = DecoderWeights::load(model->checkpoint_, config);

    if (!tokenizerConfig.contains("chat_template")) {
        throw FormatError("tokenizer_config.json has no chat_template");
    }
    const auto& chatTemplate = tokenizerConfig["chat_template"];
    if (chatTemplate.is_string()) {
        model->chatTemplate_ = ChatTemplate::parse(chatTemplate.get<std::string>());
    } else if (chatTemplate.is_array()) {
        // Several named templates: the one called "default" renders plain chats.
        for (const auto& entry : chatTemplate) {
            if (entry.value("name", "") == "default" && entry.contains("template")) {
                model->chatTemplate_ = ChatTemplate::parse(entry["template"].get<std::string>());
            }
        }
    }
    if (!model->chatTemplate_) {
        throw FormatError("tokenizer_config.json has no usable chat_template");
    }
    model->bosToken_ = tokenText(tokenizerConfig, "bos_token");
    model->eosToken_ = tokenText(tokenizerConfig, "eos_token");

    std::vector<int32_t>& eos = model->eosTokenIds_;
    eos = config.eosTokenIds;
    addIds(generationConfig, eos);
    if (const auto id = model->tokenizer_.idOf(model->eosToken_); id && !model->eosToken_.empty()) {
        eos.push_back(*id);
    }
    std::sort(eos.begin(), eos.end());
    eos.erase(std::unique(eos.begin(), eos.end()), eos.end());
    if (eos.empty()) {
        throw FormatError("the model names no end-of-sequence token");
    }
    model->decoder_ = std::make_unique<Decoder>(std::move(config), std::move(weights), model->pool_);
    return model;
}

std::string Model::renderChat(std::string_view userMessage) const {
    return chatTemplate_->renderUserMessage(userMessage, bosToken_, eosToken_);
}

std::vector<int32_t> Model::encode(std::string_view text) const {
    return tokenizer_.encode(text);
}

GenerationResult Model::generate(std::string_view prompt, const GenerationParams& params,
                                 const ChunkCallback& onChunk) {
    const std::vector<int32_t> ids = encode(prompt);
    return generate(std::span<const int32_t>(ids), params, onChunk);
}

GenerationResult Model::generate(std::span<const int32_t> prompt, const GenerationParams& params,
                                 const ChunkCallback& onChunk) {
    if (prompt.empty()) {
        throw std::invalid_argument("generation needs at least one prompt token");
    }
    std::lock_guard lock(generating_);
    GenerationResult result;
    result.promptTokens = static_cast<int64_t>(prompt.size());
    if (params.maxTokens <= 0) {
        return result;
    }
    const auto prefillStart = std::chrono::steady_clock::now();
    const size_t step = static_cast<size_t>(std::max(params.prefillStepSize, 1));
    std::vector<float> logits = promptCache_.prefill(*decoder_, prompt, step);
    result.cachedPromptTokens = promptCache_.reusedTokens();
    result.prefillSeconds = since(prefillStart);

    const auto decodeStart = std::chrono::steady_clock::now();
    std::vector<int32_t> history(prompt.begin(), prompt.end());
    Sampler sampler(params);
    StreamingDetokenizer detokenizer(tokenizer_, true, tokenizer_.stripsLeadingSpace());
    const auto deliver = [&](const std::string& chunk) {
        if (chunk.empty()) {
            return true;
        }
        result.text += chunk;
        return !onChunk || onChunk(chunk);
    };
    // The embedding tables are padded past the tokenizer's vocabulary; those rows stand for no text.
    const size_t textTokens = std::min(logits.size(), tokenizer_.vocabSize());
    for (;;) {
        std::fill(logits.begin() + static_cast<ptrdiff_t>(textTokens), logits.end(), -INFINITY);
        const int32_t next = sampler.sample(logits, history);
        if (std::binary_search(eosTokenIds_.begin(), eosTokenIds_.end(), next)) {
            result.stop = GenerationResult::Stop::EndOfSequence;
            break;
        }
        result.tokens.push_back(next);
        history.push_back(next);
        if (!deliver(detokenizer.add(next))) {
            result.stop = GenerationResult::Stop::Cancelled;
            break;
        }
        if (static_cast<int>(result.tokens.size()) >= params.maxTokens) {
            result.stop = GenerationResult::Stop::TokenLimit;
            break;
        }
        logits = promptCache_.append(*decoder_, next);
    }
    if (result.stop != GenerationResult::Stop::Cancelled && !deliver(detokenizer.finish())) {
        result.stop = GenerationResult::Stop::Cancelled;
    }
    result.decodeSeconds = since(decodeStart);
    return result;
}

} // namespace qm::llm
