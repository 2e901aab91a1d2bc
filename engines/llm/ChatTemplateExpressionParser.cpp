#include "llm/ChatTemplateExpressionParser.h"

#include "llm/ChatTemplateLimits.h"

#include <charconv>

namespace qm::llm::chat_template {

ExprPtr ExpressionParser::parseExpression(bool withCondition) {
    const NestingGuard nesting(depth_);
    ExprPtr e = parseOr();
    while (withCondition && isName("if")) {
        ++pos_;
        auto c = makeExpr(Expr::Cond);
        c->args.push_back(std::move(e));
        c->args.push_back(parseOr());
        if (isName("else")) {
            ++pos_;
            c->args.push_back(parseExpression());
        } else {
            c->args.push_back(nullptr);
        }
        e = std::move(c);
    }
    return e;
}

void ExpressionParser::expectOp(std::string_view op) {
    if (!isOp(op)) {
        fail("expected '" + std::string(op) + "' but found '" + peek().text + "'");
    }
    ++pos_;
}

std::string ExpressionParser::expectName() {
    if (peek().kind != TokenKind::Name) {
        fail("expected a name but found '" + peek().text + "'");
    }
    return next().text;
}

void ExpressionParser::expectEnd() {
    if (!atEnd()) {
        fail("unexpected '" + peek().text + "'");
    }
}

ExprPtr ExpressionParser::binary(std::string op, ExprPtr a, ExprPtr b) {
    auto e = makeExpr(Expr::Binary, std::move(op));
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
}

ExprPtr ExpressionParser::parseOr() {
    ExprPtr e = parseAnd();
    while (isName("or")) {
        ++pos_;
        e = binary("or", std::move(e), parseAnd());
    }
    return e;
}

ExprPtr ExpressionParser::parseAnd() {
    ExprPtr e = parseNot();
    while (isName("and")) {
        ++pos_;
        e = binary("and", std::move(e), parseNot());
    }
    return e;
}

ExprPtr ExpressionParser::parseNot() {
    if (isName("not")) {
        ++pos_;
        const NestingGuard nesting(depth_);
        auto e = makeExpr(Expr::Not);
        e->args.push_back(parseNot());
        return e;
    }
    return parseCompare();
}

ExprPtr ExpressionParser::parseCompare() {
    ExprPtr e = parseMath1();
    for (;;) {
        if (isOp("==") || isOp("!=") || isOp("<") || isOp(">") || isOp("<=") || isOp(">=")) {
            std::string op = next().text;
            e = binary(op, std::move(e), parseMath1());
        } else if (isName("in")) {
            ++pos_;
            e = binary("in", std::move(e), parseMath1());
        } else if (isName("not") && peek(1).kind == TokenKind::Name && peek(1).text == "in") {
            pos_ += 2;
            e = binary("not in", std::move(e), parseMath1());
        } else {
            return e;
        }
    }
}

ExprPtr ExpressionParser::parseMath1() {
    ExprPtr e = parseConcat();
    while (isOp("+") || isOp("-")) {
        std::string op = next().text;
        e = binary(op, std::move(e), parseConcat());
    }
    return e;
}

ExprPtr ExpressionParser::parseConcat() {
    ExprPtr e = parseMath2();
    while (isOp("~")) {
        ++pos_;
        e = binary("~", std::move(e), parseMath2());
    }
    return e;
}

ExprPtr ExpressionParser::parseMath2() {
    ExprPtr e = parsePow();
    while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
        std::string op = next().text;
        e = binary(op, std::move(e), parsePow());
    }
    return e;
}

ExprPtr ExpressionParser::parsePow() {
    ExprPtr e = parseUnary();
    while (isOp("**")) {
        ++pos_;
        e = binary("**", std::move(e), parseUnary());
    }
    return e;
}

ExprPtr ExpressionParser::parseUnary() {
    ExprPtr e;
    if (isOp("-")) {
        ++pos_;
        const NestingGuard nesting(depth_);
        e = makeExpr(Expr::Neg);
        e->args.push_back(parseUnary());
    } else if (isOp("+")) {
        ++pos_;
        const NestingGuard nesting(depth_);
        e = parseUnary();
    } else {
        e = parsePostfix(parsePrimary());
    }
    return parseFilters(std::move(e));
}

void ExpressionParser::parseArguments(Expr& call) {
    expectOp("(");
    while (!isOp(")")) {
        if (peek().kind == TokenKind::Name && peek(1).kind == TokenKind::Op && peek(1).text == "=") {
            std::string key = next().text;
            ++pos_;
            call.kwargs.emplace_back(std::move(key), parseExpression());
        } else {
            call.args.push_back(parseExpression());
        }
        if (!isOp(",")) {
            break;
        }
        ++pos_;
    }
    expectOp(")");
}

ExprPtr ExpressionParser::parsePostfix(ExprPtr e) {
    for (;;) {
        if (isOp(".")) {
            ++pos_;
            const Token& t = next();
            if (t.kind != TokenKind::Name && t.kind != TokenKind::Int) {
                fail("expected an attribute name after '.'");
            }
            auto a = makeExpr(Expr::Attr, t.text);
            a->args.push_back(std::move(e));
            e = std::move(a);
        } else if (isOp("[")) {
            ++pos_;
            ExprPtr parts[3];
            bool slice = false;
            for (int part = 0; part < 3; ++part) {
                if (!isOp(":") && !isOp("]")) {
                    parts[part] = parseExpression();
                }
                if (!isOp(":")) {
                    break;
                }
                slice = true;
                ++pos_;
            }
            expectOp("]");
            if (!slice && !parts[0]) {
                fail("empty subscript '[]'");
            }
            auto item = makeExpr(slice ? Expr::Slice : Expr::Item);
            item->args.push_back(std::move(e));
            for (int part = 0; part < (slice ? 3 : 1); ++part) {
                item->args.push_back(std::move(parts[part]));
            }
            e = std::move(item);
        } else if (isOp("(")) {
            auto call = makeExpr(Expr::Call);
            call->args.push_back(std::move(e));
            parseArguments(*call);
            e = std::move(call);
        } else {
            return e;
        }
    }
}

ExprPtr ExpressionParser::parseFilters(ExprPtr e) {
    for (;;) {
        if (isOp("|")) {
            ++pos_;
            auto f = makeExpr(Expr::Filter, expectName());
            f->args.push_back(std::move(e));
            if (isOp("(")) {
                parseArguments(*f);
            }
            e = std::move(f);
        } else if (isName("is")) {
            ++pos_;
            bool negated = false;
            if (isName("not")) {
                ++pos_;
                negated = true;
            }
            auto t = makeExpr(Expr::Test, expectName());
            t->negated = negated;
            t->args.push_back(std::move(e));
            if (isOp("(")) {
                parseArguments(*t);
            } else if (peek().kind == TokenKind::String || peek().kind == TokenKind::Int ||
                       peek().kind == TokenKind::Float) {
                t->args.push_back(parsePrimary());
            }
            e = std::move(t);
        } else {
            return e;
        }
    }
}

ExprPtr ExpressionParser::parsePrimary() {
    const Token& t = next();
    switch (t.kind) {
    case TokenKind::Name: {
        auto e = makeExpr(Expr::Literal);
        if (t.text == "true" || t.text == "True") {
            e->value = true;
        } else if (t.text == "false" || t.text == "False") {
            e->value = false;
        } else if (t.text == "none" || t.text == "None") {
            e->value = nullptr;
        } else {
            return makeExpr(Expr::Name, t.text);
        }
        return e;
    }
    case TokenKind::String: {
        auto e = makeExpr(Expr::Literal);
        std::string text = t.text;
        while (peek().kind == TokenKind::String) {
            text += next().text;
        }
        e->value = text;
        return e;
    }
    case TokenKind::Int: {
        auto e = makeExpr(Expr::Literal);
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
        if (ec != std::errc() || end != t.text.data() + t.text.size()) {
            fail("integer literal " + t.text + " out of range");
        }
        e->value = value;
        return e;
    }
    case TokenKind::Float: {
        auto e = makeExpr(Expr::Literal);
        double value = 0;
        const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
        if (ec != std::errc() || end != t.text.data() + t.text.size()) {
            fail("number literal " + t.text + " out of range");
        }
        e->value = value;
        return e;
    }
    case TokenKind::Op:
        if (t.text == "(") {
            ExprPtr e = parseExpression();
            if (isOp(",")) {
                auto list = makeExpr(Expr::List);
                list->args.push_back(std::move(e));
                while (isOp(",")) {
                    ++pos_;
                    if (isOp(")")) {
                        break;
                    }
                    list->args.push_back(parseExpression());
                }
                e = std::move(list);
            }
            expectOp(")");
            return e;
        }
        if (t.text == "[") {
            auto list = makeExpr(Expr::List);
            while (!isOp("]")) {
                list->args.push_back(parseExpression());
                if (!isOp(",")) {
                    break;
                }
                ++pos_;
            }
            expectOp("]");
            return list;
        }
        if (t.text == "{") {
            auto dict = makeExpr(Expr::Dict);
            while (!isOp("}")) {
                dict->args.push_back(parseExpression());
                expectOp(":");
                dict->args.push_back(parseExpression());
                if (!isOp(",")) {
                    break;
                }
                ++pos_;
            }
            expectOp("}");
            return dict;
        }
        break;
    case TokenKind::End:
        fail("unexpected end of expression");
    }
    fail("unexpected '" + t.text + "'");
}

} // namespace qm::llm::chat_template
