#pragma once
// The chat-template interpreter's values (JSON, with "undefined" as the discarded value) and how they print.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace qm::llm::chat_template {

using Value = nlohmann::ordered_json;

Value undefined();
bool isUndefined(const Value& v);
bool truthy(const Value& v);
// json.dumps as the templates' tojson filter calls it: ", " and ": " separators, non-ASCII kept.
void appendJson(std::string& out, const Value& v, int indent, int depth);
// A value as Python's str() prints it.
std::string toText(const Value& v);
const std::string& asString(const Value& v, const char* what);
int64_t asInt(const Value& v, const char* what);

} // namespace qm::llm::chat_template
