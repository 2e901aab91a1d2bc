#pragma once
// The chat-template interpreter's first stage: the tokens of an expression (the inside of a tag).

#include <string>
#include <string_view>
#include <vector>

namespace qm::llm::chat_template {

enum class TokenKind { Name, String, Int, Float, Op, End };

struct Token {
    TokenKind kind;
    std::string text;
};

// The tokens of s, ending with an End token.
std::vector<Token> lexExpression(std::string_view s);

} // namespace qm::llm::chat_template
