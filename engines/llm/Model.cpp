#include "llm/Model.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"
#include "common/StreamingDetokenizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qm::llm {

namespace {

namespace fs = std::filesystem;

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

void addIds(const nlohmann::json& json, int vocabSize, std::vector<int32_t>& ids) {
    const auto it = json.find("eos_token_id");
    if (it == json.end() || it->is_null()) {
        return;
    }
    const auto add = [&](const nlohmann::json& id) {
        ids.push_back(static_cast<int32_t>(
            JsonFile::integerValue(id, "eos_token_id", "generation_config.json", 0, vocabSize - 1)));
    };
    if (it->is_array()) {
        for (const auto& id : *it) {
            add(id);
        }
    } else {
        add(*it);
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
    ModelConfig config = ModelConfig::fromJson(JsonFile::read(folder / "config.json"));
    const nlohmann::json tokenizerConfig = JsonFile::read(folder / "tokenizer_config.json");
    if (!tokenizerConfig.is_object()) {
        throw FormatError("tokenizer_config.json is not a JSON object");
    }
    const nlohmann::json generationConfig =
        JsonFile::readIfPresent(folder / "generation_config.json").value_or(nlohmann::json::object());
    Tokenizer tokenizer = Tokenizer::fromFile(folder / "tokenizer.json");
    // Every id the tokenizer produces selects a row of the embedding.
    if (tokenizer.vocabSize() > static_cast<size_t>(config.vocabSize)) {
        throw FormatError("tokenizer.json has ids past the model's vocab_size of " + std::to_string(config.vocabSize));
    }

    std::unique_ptr<Model> model(new Model(Checkpoint::open(folder), std::move(tokenizer), threads));
    DecoderWeights weights = DecoderWeights::load(model->checkpoint_, config);
    const int vocabSize = config.vocabSize;

    if (!tokenizerConfig.contains("chat_template")) {
        throw FormatError("tokenizer_config.json has no chat_template");
    }
    const auto& chatTemplate = tokenizerConfig["chat_template"];
    if (chatTemplate.is_string()) {
        model->chatTemplate_ = ChatTemplate::parse(chatTemplate.get<std::string>());
    } else if (chatTemplate.is_array()) {
        // Several named templates: the one called "default" renders plain chats.
        for (const auto& entry : chatTemplate) {
            if (entry.is_object() && entry.contains("name") && entry["name"] == "default" &&
                entry.contains("template") && entry["template"].is_string()) {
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
    if (generationConfig.is_object()) {
        addIds(generationConfig, vocabSize, eos);
    }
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

GenerationResult Model::generate(std::string_view prompt, const GenerationParams& params, const ChunkCallback& onChunk,
                                 std::stop_token stop) {
    const std::vector<int32_t> ids = encode(prompt);
    return generate(std::span<const int32_t>(ids), params, onChunk, std::move(stop));
}

GenerationResult Model::generate(std::span<const int32_t> prompt, const GenerationParams& params,
                                 const ChunkCallback& onChunk, std::stop_token stop) {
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
    std::vector<float> logits = promptCache_.prefill(*decoder_, prompt, step, stop);
    result.cachedPromptTokens = promptCache_.reusedTokens();
    result.prefillSeconds = since(prefillStart);
    if (stop.stop_requested()) {
        result.stop = GenerationResult::Stop::Cancelled;
        return result;
    }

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
        if (stop.stop_requested()) {
            result.stop = GenerationResult::Stop::Cancelled;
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
