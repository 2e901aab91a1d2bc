#pragma once
// The chat-template interpreter's last stage: a parsed template rendered with its variables.

#include "llm/ChatTemplateSyntax.h"

#include <string>

namespace qm::llm::chat_template {

// Throws FormatError when the template raises an exception, misuses a value or goes past the limits.
std::string renderTemplate(const Node& root, const Value& variables);

} // namespace qm::llm::chat_template
