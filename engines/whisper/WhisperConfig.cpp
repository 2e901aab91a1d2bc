#include "whisper/WhisperConfig.h"

#include "common/FormatError.h"
#include "common/JsonFile.h"

#include <nlohmann/json.hpp>

namespace qm::whisper {

namespace {

// Language codes in token order, as the multilingual vocabulary lists them after <|startoftranscript|>.
const char* const languageCodes[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

nlohmann::json readJson(const std::filesystem::path& file) {
    auto json = JsonFile::read(file);
    if (!json.is_object()) {
        throw FormatError(file.string() + ": not a JSON object");
    }
    return json;
}

} // namespace

ModelConfig ModelConfig::fromFile(const std::filesystem::path& file) {
    const auto json = readJson(file);
    const std::string source = file.filename().string();
    ModelConfig c;
    try {
        auto readInt = [&](const char* key, int& field, bool required) {
            if (required || json.contains(key)) {
                field = JsonFile::integer<int>(json, key, source, 1, 1'000'000);
            }
        };
        readInt("num_mel_bins", c.melBands, true);
        readInt("d_model", c.width, true);
        readInt("encoder_layers", c.encoderLayers, true);
        readInt("decoder_layers", c.decoderLayers, true);
        readInt("encoder_attention_heads", c.encoderHeads, true);
        readInt("decoder_attention_heads", c.decoderHeads, true);
        readInt("encoder_ffn_dim", c.encoderFfn, true);
        readInt("decoder_ffn_dim", c.decoderFfn, true);
        readInt("vocab_size", c.vocabSize, true);
        readInt("max_source_positions", c.audioContext, false);
        readInt("max_target_positions", c.textContext, false);
        const auto scale = json.find("scale_embedding");
        c.scaleEmbedding = scale != json.end() && scale->is_boolean() && scale->get<bool>();
        const auto activation = json.find("activation_function");
        if (activation != json.end() && !(activation->is_string() && activation->get<std::string>() == "gelu")) {
            throw FormatError(file.string() + ": unsupported activation_function");
        }
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(file.string() + ": malformed: " + e.what());
    }
    if (c.width % c.encoderHeads != 0 || c.width % c.decoderHeads != 0) {
        throw FormatError(file.string() + ": d_model is not a multiple of the head count");
    }
    if (c.melBands != 80 && c.melBands != 128) {
        throw FormatError(file.string() + ": num_mel_bins must be 80 or 128");
    }
    if (c.vocabSize < 51865) {
        throw FormatError(file.string() + ": vocab_size is smaller than Whisper's vocabulary");
    }
    return c;
}

GenerationConfig GenerationConfig::fromFile(const std::filesystem::path& file, const ModelConfig& model) {
    GenerationConfig g;
    // Vocabularies with 100 languages (large-v3) shift every id after the language tokens by one.
    const int languageCount = model.vocabSize >= 51866 ? 100 : 99;
    const int shift = languageCount - 99;
    g.translate += shift;
    g.transcribe += shift;
    g.startOfLm += shift;
    g.startOfPrev += shift;
    g.noSpeech += shift;
    g.noTimestamps += shift;
    g.timestampBegin += shift;
    for (int i = 0; i < languageCount; ++i) {
        g.languages[languageCodes[i]] = g.startOfTranscript + 1 + i;
    }
    const auto found = JsonFile::readIfPresent(file);
    if (!found) {
        return g;
    }
    const nlohmann::json& json = *found;
    if (!json.is_object()) {
        throw FormatError(file.string() + ": not a JSON object");
    }
    const std::string source = file.filename().string();
    // Every id indexes the logits: it must name a token of this model's vocabulary.
    const int64_t lastId = model.vocabSize - 1;
    const auto tokenId = [&](const nlohmann::json& value, std::string_view key) {
        return static_cast<int32_t>(JsonFile::integerValue(value, key, source, 0, lastId));
    };
    const auto tokenIds = [&](const char* key, std::vector<int32_t>& field) {
        const auto it = json.find(key);
        if (it != json.end() && it->is_array()) {
            field.clear();
            for (const auto& id : *it) {
                field.push_back(tokenId(id, key));
            }
        }
    };
    const auto readId = [&](const nlohmann::json& object, const char* key, int32_t& field) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            field = tokenId(*it, key);
        }
    };
    readId(json, "eos_token_id", g.endOfText);
    readId(json, "decoder_start_token_id", g.startOfTranscript);
    readId(json, "no_timestamps_token_id", g.noTimestamps);
    g.timestampBegin = g.noTimestamps + 1;
    tokenIds("suppress_tokens", g.suppressTokens);
    tokenIds("begin_suppress_tokens", g.beginSuppressTokens);
    if (json.contains("task_to_id") && json["task_to_id"].is_object()) {
        readId(json["task_to_id"], "transcribe", g.transcribe);
        readId(json["task_to_id"], "translate", g.translate);
    }
    if (json.contains("lang_to_id") && json["lang_to_id"].is_object()) {
        g.languages.clear();
        for (const auto& [token, id] : json["lang_to_id"].items()) {
            if (token.size() > 4 && token.starts_with("<|") && token.ends_with("|>")) {
                g.languages[token.substr(2, token.size() - 4)] = tokenId(id, "lang_to_id");
            }
        }
    }
    const auto multilingual = json.find("is_multilingual");
    g.multilingual = multilingual == json.end() || !multilingual->is_boolean() || multilingual->get<bool>();
    for (int32_t id : {g.endOfText, g.startOfTranscript, g.translate, g.transcribe, g.startOfLm, g.startOfPrev,
                       g.noSpeech, g.noTimestamps}) {
        if (id < 0 || id > lastId) {
            throw FormatError(file.string() + ": token " + std::to_string(id) + " outside the vocabulary");
        }
    }
    return g;
}

} // namespace qm::whisper
