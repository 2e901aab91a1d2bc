#include "common/JsonFile.h"

#include "common/FormatError.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace qm {

namespace {

[[noreturn]] void invalid(std::string_view source, std::string_view key, const std::string& what) {
    throw FormatError(std::string(source) + ": \"" + std::string(key) + "\" " + what);
}

} // namespace

nlohmann::json JsonFile::parse(std::string_view text, const std::string& source) {
    // The parser itself keeps its own stack; the callback stops it before it builds a value too deep to walk.
    const nlohmann::json::parser_callback_t limitDepth = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            throw FormatError(source + " nests deeper than " + std::to_string(maxDepth) + " levels");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(source + " is not valid JSON: " + e.what());
    }
}

std::optional<nlohmann::json> JsonFile::readIfPresent(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            return std::nullopt;
        }
        throw FormatError("cannot read " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.filename().string());
}

nlohmann::json JsonFile::read(const std::filesystem::path& file) {
    auto json = readIfPresent(file);
    if (!json) {
        throw FormatError("missing " + file.filename().string() + " in " + file.parent_path().string());
    }
    return std::move(*json);
}

int64_t JsonFile::integerValue(const nlohmann::json& value, std::string_view key, std::string_view source, int64_t min,
                               int64_t max) {
    int64_t v = 0;
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            invalid(source, key, "is out of range");
        }
        v = static_cast<int64_t>(u);
    } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
    } else {
        invalid(source, key, "must be an integer, not " + describe(value));
    }
    if (v < min || v > max) {
        invalid(source, key,
                "is " + std::to_string(v) + ", outside " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

double JsonFile::numberValue(const nlohmann::json& value, std::string_view key, std::string_view source, double min,
                             double max) {
    if (!value.is_number()) {
        invalid(source, key, "must be a number, not " + describe(value));
    }
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < min || v > max) {
        invalid(source, key, "is " + describe(value) + ", outside its range");
    }
    return v;
}

double JsonFile::number(const nlohmann::json& object, std::string_view key, std::string_view source, double fallback,
                        double min, double max) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? fallback : numberValue(*it, key, source, min, max);
}

const nlohmann::json& JsonFile::member(const nlohmann::json& object, std::string_view key, std::string_view source) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    if (it == object.end()) {
        invalid(source, key, "is missing");
    }
    return *it;
}

std::string JsonFile::describe(const nlohmann::json& value) {
    if (value.is_structured()) {
        return value.is_array() ? "a list" : "an object";
    }
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > 60) {
        text = text.substr(0, 57) + "...";
    }
    return text;
}

} // namespace qm
