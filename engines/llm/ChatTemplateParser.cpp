#include "llm/ChatTemplateParser.h"

#include "llm/ChatTemplateExpressionParser.h"
#include "llm/ChatTemplateLexer.h"
#include "llm/ChatTemplateLimits.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace qm::llm::chat_template {

namespace {

struct Piece {
    enum Kind { Text, Output, Statement } kind;
    std::string text;
};

size_t findClose(std::string_view src, size_t from, std::string_view close) {
    char quote = 0;
    for (size_t i = from; i < src.size(); ++i) {
        const char c = src[i];
        if (quote) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (src.substr(i, close.size()) == close) {
            return i;
        }
    }
    fail("unterminated tag '" + std::string(src.substr(from > 2 ? from - 2 : 0, 20)) + "'");
}

// Splits the source into text, output and statement pieces, applying '-' whitespace control, trim_blocks (the
// newline after a block tag goes) and lstrip_blocks (indentation before a block tag goes).
std::vector<Piece> splitTemplate(std::string_view src) {
    std::vector<Piece> pieces;
    size_t pos = 0;
    bool stripLeading = false;
    bool trimNewline = false;
    while (pos <= src.size()) {
        size_t open = src.find('{', pos);
        while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' &&
               src[open + 1] != '%' && src[open + 1] != '#') {
            open = src.find('{', open + 1);
        }
        if (open != std::string_view::npos && open + 1 >= src.size()) {
            open = std::string_view::npos;
        }
        const size_t textStart = pos;
        std::string text(src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
        if (stripLeading) {
            const size_t first = text.find_first_not_of(" \t\r\n");
            text.erase(0, first == std::string::npos ? text.size() : first);
        } else if (trimNewline && text.starts_with("\n")) {
            text.erase(0, 1);
        } else if (trimNewline && text.starts_with("\r\n")) {
            text.erase(0, 2);
        }
        stripLeading = trimNewline = false;
        if (open == std::string_view::npos) {
            if (!text.empty()) {
                pieces.push_back({Piece::Text, std::move(text)});
            }
            break;
        }
        const char kind = src[open + 1];
        size_t inner = open + 2;
        const bool stripLeft = inner < src.size() && src[inner] == '-';
        const bool keepLeft = inner < src.size() && src[inner] == '+';
        if (stripLeft || keepLeft) {
            ++inner;
        }
        if (stripLeft) {
            const size_t last = text.find_last_not_of(" \t\r\n");
            text.erase(last == std::string::npos ? 0 : last + 1);
        } else if (kind != '{' && !keepLeft) {
            const size_t newline = text.rfind('\n');
            const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
            const bool lineStarting = newline != std::string::npos || textStart == 0 || src[textStart - 1] == '\n';
            if (lineStarting && text.find_first_not_of(" \t", lineStart) == std::string::npos) {
                text.erase(lineStart);
            }
        }
        if (!text.empty()) {
            pieces.push_back({Piece::Text, std::move(text)});
        }
        const std::string_view close = kind == '{' ? "}}" : (kind == '%' ? "%}" : "#}");
        const size_t end = kind == '#' ? src.find(close, inner) : findClose(src, inner, close);
        if (end == std::string_view::npos) {
            fail("unterminated comment");
        }
        size_t contentEnd = end;
        const bool stripRight = end > inner && src[end - 1] == '-';
        const bool keepRight = end > inner && src[end - 1] == '+';
        if (stripRight || keepRight) {
            --contentEnd;
        }
        if (kind != '#') {
            pieces.push_back(
                {kind == '{' ? Piece::Output : Piece::Statement, std::string(src.substr(inner, contentEnd - inner))});
        }
        stripLeading = stripRight;
        trimNewline = !stripRight && !keepRight && kind != '{';
        pos = end + 2;
    }
    return pieces;
}

class TemplateParser {
public:
    explicit TemplateParser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    std::unique_ptr<Node> parseAll() {
        std::string ended;
        return parseBody({}, ended, nullptr);
    }

private:
    // Parses up to one of the terminator tags; returns the body and leaves that tag's parser in `rest`.
    std::unique_ptr<Node> parseBody(std::initializer_list<std::string_view> terminators, std::string& endedBy,
                                    std::unique_ptr<ExpressionParser>* rest) {
        auto body = std::make_unique<Node>();
        while (index_ < pieces_.size()) {
            Piece& piece = pieces_[index_++];
            if (piece.kind == Piece::Text) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Text;
                n->text = std::move(piece.text);
                body->children.push_back(std::move(n));
                continue;
            }
            auto parser = std::make_unique<ExpressionParser>(lexExpression(piece.text));
            if (piece.kind == Piece::Output) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Output;
                n->expr = parser->parseExpression();
                parser->expectEnd();
                body->children.push_back(std::move(n));
                continue;
            }
            const std::string tag = parser->expectName();
            if (std::find(terminators.begin(), terminators.end(), tag) != terminators.end()) {
                endedBy = tag;
                *rest = std::move(parser);
                return body;
            }
            if (tag == "generation" || tag == "endgeneration") {
                continue;
            }
            body->children.push_back(parseStatement(tag, *parser));
        }
        if (terminators.size() > 0) {
            fail("missing '{% " + std::string(*(terminators.end() - 1)) + " %}'");
        }
        return body;
    }

    std::unique_ptr<Node> parseStatement(const std::string& tag, ExpressionParser& parser) {
        const NestingGuard nesting(depth_);
        auto n = std::make_unique<Node>();
        if (tag == "if") {
            n->kind = Node::If;
            ExprPtr condition = parser.parseExpression();
            parser.expectEnd();
            for (;;) {
                std::string ended;
                std::unique_ptr<ExpressionParser> rest;
                auto branch = parseBody({"elif", "else", "endif"}, ended, &rest);
                n->branches.emplace_back(std::move(condition), std::move(branch));
                if (ended == "endif") {
                    rest->expectEnd();
                    break;
                }
                if (ended == "elif") {
                    condition = rest->parseExpression();
                    rest->expectEnd();
                    continue;
                }
                rest->expectEnd();
                auto tail = parseBody({"endif"}, ended, &rest);
                n->branches.emplace_back(nullptr, std::move(tail));
                rest->expectEnd();
                break;
            }
        } else if (tag == "for") {
            n->kind = Node::For;
            n->targets.push_back(parser.expectName());
            while (parser.isOp(",")) {
                parser.next();
                n->targets.push_back(parser.expectName());
            }
            if (!parser.isName("in")) {
                fail("expected 'in' in a for tag");
            }
            parser.next();
            n->expr = parser.parseExpression(false);
            if (parser.isName("if")) {
                parser.next();
                n->condition = parser.parseExpression(false);
            }
            parser.expectEnd();
            std::string ended;
            std::unique_ptr<ExpressionParser> rest;
            n->body = parseBody({"else", "endfor"}, ended, &rest);
            rest->expectEnd();
            if (ended == "else") {
                n->elseBody = parseBody({"endfor"}, ended, &rest);
                rest->expectEnd();
            }
        } else if (tag == "set") {
            n->kind = Node::Set;
            n->targets.push_back(parser.expectName());
            if (parser.isOp(".")) {
                parser.next();
                n->attribute = parser.expectName();
            }
            parser.expectOp("=");
            n->expr = parser.parseExpression();
            parser.expectEnd();
        } else if (tag == "break" || tag == "continue") {
            n->kind = tag == "break" ? Node::Break : Node::Continue;
            parser.expectEnd();
        } else {
            fail("unsupported tag '" + tag + "'");
        }
        return n;
    }

    std::vector<Piece> pieces_;
    size_t index_ = 0;
    int depth_ = 0;
};

} // namespace

std::unique_ptr<Node> parseTemplate(std::string_view source) {
    return TemplateParser(splitTemplate(source)).parseAll();
}

} // namespace qm::llm::chat_template
