#pragma once
// The chat-template interpreter's second stage: an expression's tokens parsed into a tree, by Jinja's precedence.

#include "llm/ChatTemplateLexer.h"
#include "llm/ChatTemplateSyntax.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::llm::chat_template {

class ExpressionParser {
public:
    explicit ExpressionParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    ExprPtr parseExpression(bool withCondition = true);

    bool isName(std::string_view name) const { return peek().kind == TokenKind::Name && peek().text == name; }
    bool isOp(std::string_view op) const { return peek().kind == TokenKind::Op && peek().text == op; }
    bool atEnd() const { return peek().kind == TokenKind::End; }
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    const Token& next() {
        const Token& t = peek();
        if (t.kind != TokenKind::End) {
            ++pos_;
        }
        return t;
    }
    void expectOp(std::string_view op);
    std::string expectName();
    void expectEnd();

private:
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b);
    ExprPtr parseOr();
    ExprPtr parseAnd();
    ExprPtr parseNot();
    ExprPtr parseCompare();
    ExprPtr parseMath1();
    ExprPtr parseConcat();
    ExprPtr parseMath2();
    ExprPtr parsePow();
    ExprPtr parseUnary();
    void parseArguments(Expr& call);
    ExprPtr parsePostfix(ExprPtr e);
    ExprPtr parseFilters(ExprPtr e);
    ExprPtr parsePrimary();

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace qm::llm::chat_template
