#pragma once
// Reading the JSON files that come with a downloaded model (config.json, tokenizer.json, hub listings, ...): every
// error is a FormatError that names the file and the key, and no value is used before it is checked.
//
//     const nlohmann::json config = qm::JsonFile::read(folder / "config.json");
//     const int layers = qm::JsonFile::integer<int>(config, "num_hidden_layers", "config.json", 1, 4096);
//
// Plain functions on values; safe from any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class JsonFile {
public:
    // Deeper than any model file nests; deep enough input would otherwise overflow the stack of whatever walks it
    // recursively (printing, comparing, copying).
    static constexpr int maxDepth = 128;

    // Parses text read from `source`; rejects malformed JSON and nesting deeper than maxDepth.
    static nlohmann::json parse(std::string_view text, const std::string& source);
    // Reads and parses a file; nothing when it does not exist and is not required.
    static nlohmann::json read(const std::filesystem::path& file);
    static std::optional<nlohmann::json> readIfPresent(const std::filesystem::path& file);

    // A whole number in [min, max]: 3.0 or 1e300 or "3" are not integers, and a number that does not fit is an
    // error, never a conversion.
    static int64_t integerValue(const nlohmann::json& value, std::string_view key, std::string_view source, int64_t min,
                                int64_t max);
    template <typename T>
    static T integer(const nlohmann::json& object, std::string_view key, std::string_view source,
                     int64_t min = std::numeric_limits<T>::min(), int64_t max = std::numeric_limits<T>::max()) {
        return static_cast<T>(integerValue(member(object, key, source), key, source, min, max));
    }
    template <typename T>
    static T integer(const nlohmann::json& object, std::string_view key, std::string_view source, T fallback,
                     int64_t min, int64_t max) {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? fallback
                                                   : static_cast<T>(integerValue(*it, key, source, min, max));
    }
    // A finite number in [min, max], as a double; integers are numbers too.
    static double numberValue(const nlohmann::json& value, std::string_view key, std::string_view source, double min,
                              double max);
    static double number(const nlohmann::json& object, std::string_view key, std::string_view source, double fallback,
                         double min, double max);

    // The member, or a FormatError naming it when it is missing.
    static const nlohmann::json& member(const nlohmann::json& object, std::string_view key, std::string_view source);
    // A short description of a value for error messages (never the whole of a large or deep value).
    static std::string describe(const nlohmann::json& value);
};

} // namespace qm
