#pragma once
// The chat-template interpreter's third stage: the template's text split into text, output and statement pieces,
// and the statements parsed into the tree the renderer walks.

#include "llm/ChatTemplateSyntax.h"

#include <memory>
#include <string_view>

namespace qm::llm::chat_template {

// Throws FormatError on a syntax error or a tag the interpreter does not know.
std::unique_ptr<Node> parseTemplate(std::string_view source);

} // namespace qm::llm::chat_template
