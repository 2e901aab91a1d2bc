#include "llm/ChatTemplateValues.h"

#include "llm/ChatTemplateLimits.h"

#include <charconv>
#include <cmath>

namespace qm::llm::chat_template {

Value undefined() {
    return Value(Value::value_t::discarded);
}

bool isUndefined(const Value& v) {
    return v.is_discarded();
}

bool truthy(const Value& v) {
    if (isUndefined(v) || v.is_null()) {
        return false;
    }
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number_integer()) {
        return v.get<int64_t>() != 0;
    }
    if (v.is_number()) {
        return v.get<double>() != 0.0;
    }
    if (v.is_string()) {
        return !v.get_ref<const std::string&>().empty();
    }
    return !v.empty();
}

static std::string floatText(double d) {
    if (std::isnan(d)) {
        return "nan";
    }
    if (std::isinf(d)) {
        return d > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string s(buffer, end);
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

static void appendQuotedJson(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendJson(std::string& out, const Value& v, int indent, int depth) {
    if (depth > maxNesting) {
        fail("value nested too deeply");
    }
    checkTextSize(out.size());
    const auto newline = [&](int level) {
        if (indent > 0) {
            out += '\n';
            out.append(static_cast<size_t>(indent * level), ' ');
        }
    };
    if (isUndefined(v) || v.is_null()) {
        out += "null";
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "true" : "false";
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<int64_t>());
    } else if (v.is_number()) {
        out += floatText(v.get<double>());
    } else if (v.is_string()) {
        appendQuotedJson(out, v.get_ref<const std::string&>());
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            out += first ? "" : (indent > 0 ? "," : ", ");
            first = false;
            newline(depth + 1);
            appendJson(out, item, indent, depth + 1);
        }
        newline(depth);
        out += ']';
    } else {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            out += first ? "" : (indent > 0 ? "," : ", ");
            first = false;
            newline(depth + 1);
            appendQuotedJson(out, key);
            out += ": ";
            appendJson(out, item, indent, depth + 1);
        }
        newline(depth);
        out += '}';
    }
}

static void appendPythonRepr(std::string& out, const Value& v, bool nested, int depth = 0) {
    if (depth > maxNesting) {
        fail("value nested too deeply");
    }
    checkTextSize(out.size());
    if (isUndefined(v)) {
        return;
    }
    if (v.is_null()) {
        out += "None";
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "True" : "False";
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<int64_t>());
    } else if (v.is_number()) {
        out += floatText(v.get<double>());
    } else if (v.is_string()) {
        if (!nested) {
            out += v.get_ref<const std::string&>();
            return;
        }
        out += '\'';
        for (char c : v.get_ref<const std::string&>()) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        out += '\'';
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            out += i ? ", " : "";
            appendPythonRepr(out, v[i], true, depth + 1);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            out += first ? "'" : ", '";
            first = false;
            out += key + "': ";
            appendPythonRepr(out, item, true, depth + 1);
        }
        out += '}';
    }
}

std::string toText(const Value& v) {
    std::string out;
    appendPythonRepr(out, v, false);
    checkTextSize(out.size());
    return out;
}

const std::string& asString(const Value& v, const char* what) {
    if (!v.is_string()) {
        fail(std::string(what) + " needs a string");
    }
    return v.get_ref<const std::string&>();
}

int64_t asInt(const Value& v, const char* what) {
    if (v.is_number_integer()) {
        return v.get<int64_t>();
    }
    if (v.is_number()) {
        const double d = v.get<double>();
        // 2^63 is exact in a double; anything from there on (or NaN) has no int64 value.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
            fail(std::string(what) + " out of range");
        }
        return static_cast<int64_t>(d);
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    }
    fail(std::string(what) + " needs a number");
}

} // namespace qm::llm::chat_template
