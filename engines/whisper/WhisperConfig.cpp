#include "whisper/WhisperConfig.h"

#include "common/FormatError.h"

#include <nlohmann/json.hpp>

#include <fstream>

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
    std::ifstream in(file);
    if (!in) {
        throw FormatError(file.string() + ": cannot open");
    }
    try {
        auto json = nlohmann::json::parse(in);
        if (!json.is_object()) {
            throw FormatError(file.string() + ": not a JSON object");
        }
        return json;
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(file.string() + ": malformed: " + e.what());
    }
}

} // namespace

ModelConfig ModelConfig::fromFile(const std::filesystem::path& file) {
    const auto json = readJson(file);
    ModelConfig c;
    try {
        auto readInt = [&](const char* key, int& field, bool required) {
            if (json.contains(key)) {
                field = json.at(key).get<int>();
            } else if (required) {
                throw FormatError(file.string() + ": missing " + key);
            }
            if (field <= 0 || field > 1'000'000) {
                throw FormatError(file.string() + ": invalid " + key);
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
        c.scaleEmbedding = json.value("scale_embedding", false);
        if (json.value("activation_function", std::string("gelu")) != "gelu") {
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
    for (int i = 0; i < languageCount; ++i) {
        g.languages[languageCodes[i]] = g.startOfTranscript + 1 + i;
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return g;
    }
    const auto json = readJson(file);
    try {
        auto readId = [&](const char* key, int32_t& field) {
            if (json.contains(key) && json[key].is_number_integer()) {
                field = json[key].get<int32_t>();
            }
        };
        readId("eos_token_id", g.endOfText);
        readId("decoder_start_token_id", g.startOfTranscript);
        readId("no_timestamps_token_id", g.noTimestamps);
        if (json.contains("suppress_tokens") && json["suppress_tokens"].is_array()) {
            g.suppressTokens = json["suppress_tokens"].get<std::vector<int32_t>>();
        }
        if (json.contains("begin_suppress_tokens") && json["begin_suppress_tokens"].is_array()) {
            g.beginSuppressTokens = json["begin_suppress_tokens"].get<std::vector<int32_t>>();
        }
        if (json.contains("task_to_id") && json["task_to_id"].is_object()) {
            g.transcribe = json["task_to_id"].value("transcribe", g.transcribe);
            g.translate = json["task_to_id"].value("translate", g.translate);
        }
        if (json.contains("lang_to_id") && json["lang_to_id"].is_object()) {
            g.languages.clear();
            for (const auto& [token, id] : json["lang_to_id"].items()) {
                if (token.size() > 4 && token.starts_with("<|") && token.ends_with("|>")) {
                    g.languages[token.substr(2, token.size() - 4)] = id.get<int32_t>();
                }
            }
        }
        g.multilingual = json.value("is_multilingual", true);
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(file.string() + ": malformed: " + e.what());
    }
    for (int32_t id : g.suppressTokens) {
        if (id < 0 || id >= model.vocabSize) {
            throw FormatError(file.string() + ": suppressed token " + std::to_string(id) + " outside the vocabulary");
        }
    }
    return g;
}

} // namespace qm::whisper
