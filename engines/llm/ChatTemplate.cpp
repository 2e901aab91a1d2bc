#include "llm/ChatTemplate.h"

#include "common/FormatError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <vector>

namespace qm::llm {

namespace {

using Value = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& what) {
    throw FormatError("chat template: " + what);
}

// A template comes with a downloaded model: these bound what one can make the renderer do, far above what real
// chat templates need, so that a hostile or broken one fails with an error instead of exhausting the stack, the
// memory or the time of every formatting.
constexpr int maxNesting = 256;
constexpr int64_t maxLoopIterations = 100'000;
constexpr size_t maxText = size_t{1} << 20;
constexpr int64_t maxSteps = 20'000'000;

// Every string the renderer makes is bounded by the output's size.
void checkTextSize(size_t size) {
    if (size > maxText) {
        fail("text longer than " + std::to_string(maxText) + " bytes");
    }
}

void checkOverflow(bool overflowed) {
    if (overflowed) {
        fail("integer overflow");
    }
}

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

std::string floatText(double d) {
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

void appendQuotedJson(std::string& out, const std::string& s) {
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

// json.dumps as the templates' tojson filter calls it: ", " and ": " separators, non-ASCII kept.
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

void appendPythonRepr(std::string& out, const Value& v, bool nested, int depth = 0) {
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

// ---- expressions ----

enum class TokenKind { Name, String, Int, Float, Op, End };

struct Token {
    TokenKind kind;
    std::string text;
};

std::vector<Token> lexExpression(std::string_view s) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
                ++j;
            }
            tokens.push_back({TokenKind::Name, std::string(s.substr(i, j - i))});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            bool isFloat = false;
            if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                isFloat = true;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                    ++j;
                }
            }
            tokens.push_back({isFloat ? TokenKind::Float : TokenKind::Int, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c == '\'' || c == '"') {
            std::string text;
            size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] != '\\' || j + 1 >= s.size()) {
                    text += s[j];
                    continue;
                }
                const char e = s[++j];
                switch (e) {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case '0':
                    text += '\0';
                    break;
                case '\\':
                case '\'':
                case '"':
                    text += e;
                    break;
                default:
                    text += '\\';
                    text += e;
                }
            }
            if (j >= s.size()) {
                fail("unterminated string literal");
            }
            tokens.push_back({TokenKind::String, std::move(text)});
            i = j + 1;
        } else {
            static const char* const twoChar[] = {"==", "!=", "<=", ">=", "//", "**"};
            std::string op(1, c);
            for (const char* t : twoChar) {
                if (s.substr(i, 2) == t) {
                    op = t;
                }
            }
            if (op.size() == 1 && std::string_view("()[]{},:.|+-*/%~<>=").find(c) == std::string_view::npos) {
                fail(std::string("unexpected character '") + c + "'");
            }
            tokens.push_back({TokenKind::Op, op});
            i += op.size();
        }
    }
    tokens.push_back({TokenKind::End, ""});
    return tokens;
}

struct Expr {
    enum Kind { Literal, Name, Attr, Item, Slice, Call, Filter, Test, Not, Neg, Binary, Cond, List, Dict } kind;
    Value value;
    std::string name; // variable, attribute, filter, test or operator
    std::vector<std::unique_ptr<Expr>> args;
    std::vector<std::pair<std::string, std::unique_ptr<Expr>>> kwargs;
    bool negated = false;
};
using ExprPtr = std::unique_ptr<Expr>;

ExprPtr makeExpr(Expr::Kind kind, std::string name = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->name = std::move(name);
    return e;
}

// Counts one level of nesting for as long as it lives.
class NestingGuard {
public:
    explicit NestingGuard(int& depth) : depth_(depth) {
        if (++depth_ > maxNesting) {
            fail("nested more than " + std::to_string(maxNesting) + " levels deep");
        }
    }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& depth_;
};

class ExpressionParser {
public:
    explicit ExpressionParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    ExprPtr parseExpression(bool withCondition = true) {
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
    void expectOp(std::string_view op) {
        if (!isOp(op)) {
            fail("expected '" + std::string(op) + "' but found '" + peek().text + "'");
        }
        ++pos_;
    }
    std::string expectName() {
        if (peek().kind != TokenKind::Name) {
            fail("expected a name but found '" + peek().text + "'");
        }
        return next().text;
    }
    void expectEnd() {
        if (!atEnd()) {
            fail("unexpected '" + peek().text + "'");
        }
    }

private:
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
        auto e = makeExpr(Expr::Binary, std::move(op));
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        return e;
    }

    ExprPtr parseOr() {
        ExprPtr e = parseAnd();
        while (isName("or")) {
            ++pos_;
            e = binary("or", std::move(e), parseAnd());
        }
        return e;
    }
    ExprPtr parseAnd() {
        ExprPtr e = parseNot();
        while (isName("and")) {
            ++pos_;
            e = binary("and", std::move(e), parseNot());
        }
        return e;
    }
    ExprPtr parseNot() {
        if (isName("not")) {
            ++pos_;
            const NestingGuard nesting(depth_);
            auto e = makeExpr(Expr::Not);
            e->args.push_back(parseNot());
            return e;
        }
        return parseCompare();
    }
    ExprPtr parseCompare() {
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
    ExprPtr parseMath1() {
        ExprPtr e = parseConcat();
        while (isOp("+") || isOp("-")) {
            std::string op = next().text;
            e = binary(op, std::move(e), parseConcat());
        }
        return e;
    }
    ExprPtr parseConcat() {
        ExprPtr e = parseMath2();
        while (isOp("~")) {
            ++pos_;
            e = binary("~", std::move(e), parseMath2());
        }
        return e;
    }
    ExprPtr parseMath2() {
        ExprPtr e = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            std::string op = next().text;
            e = binary(op, std::move(e), parsePow());
        }
        return e;
    }
    ExprPtr parsePow() {
        ExprPtr e = parseUnary();
        while (isOp("**")) {
            ++pos_;
            e = binary("**", std::move(e), parseUnary());
        }
        return e;
    }
    ExprPtr parseUnary() {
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

    void parseArguments(Expr& call) {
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

    ExprPtr parsePostfix(ExprPtr e) {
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

    ExprPtr parseFilters(ExprPtr e) {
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

    ExprPtr parsePrimary() {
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

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// ---- template text ----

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

} // namespace

struct ChatTemplate::Node {
    enum Kind { Body, Text, Output, If, For, Set, Break, Continue } kind = Body;
    std::string text;
    ExprPtr expr;
    std::vector<std::pair<ExprPtr, std::unique_ptr<Node>>> branches;
    std::vector<std::string> targets;
    std::string attribute;
    ExprPtr condition;
    std::unique_ptr<Node> body;
    std::unique_ptr<Node> elseBody;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = ChatTemplate::Node;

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

enum class Flow { Normal, Break, Continue };

class Renderer {
public:
    explicit Renderer(const Value& globals) { scopes_.push_back(globals.is_object() ? globals : Value::object()); }

    Flow run(const Node& node, std::string& out) {
        switch (node.kind) {
        case Node::Body:
            for (const auto& child : node.children) {
                const Flow flow = run(*child, out);
                if (flow != Flow::Normal) {
                    return flow;
                }
            }
            return Flow::Normal;
        case Node::Text:
            out += node.text;
            checkTextSize(out.size());
            return Flow::Normal;
        case Node::Output:
            out += toText(eval(*node.expr));
            checkTextSize(out.size());
            return Flow::Normal;
        case Node::If:
            for (const auto& [condition, body] : node.branches) {
                if (!condition || truthy(eval(*condition))) {
                    return run(*body, out);
                }
            }
            return Flow::Normal;
        case Node::For:
            return runFor(node, out);
        case Node::Set:
            assign(node);
            return Flow::Normal;
        case Node::Break:
            return Flow::Break;
        case Node::Continue:
            return Flow::Continue;
        }
        return Flow::Normal;
    }

private:
    Value lookup(const std::string& name) const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (it->contains(name)) {
                return (*it)[name];
            }
        }
        return undefined();
    }

    void assign(const Node& node) {
        Value value = eval(*node.expr);
        checkNesting(value, 1);
        charge(weight(value));
        const std::string& name = node.targets[0];
        if (node.attribute.empty()) {
            scopes_.back()[name] = std::move(value);
            return;
        }
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (it->contains(name) && (*it)[name].is_object()) {
                (*it)[name][node.attribute] = std::move(value);
                return;
            }
        }
        fail("cannot set an attribute of '" + name + "'");
    }

    Flow runFor(const Node& node, std::string& out) {
        const Value iterable = eval(*node.expr);
        std::vector<Value> items;
        if (iterable.is_array()) {
            items.assign(iterable.begin(), iterable.end());
        } else if (iterable.is_object()) {
            for (const auto& [key, value] : iterable.items()) {
                items.emplace_back(key);
            }
        } else if (iterable.is_string()) {
            for (char c : iterable.get_ref<const std::string&>()) {
                items.emplace_back(std::string(1, c));
            }
        } else if (!isUndefined(iterable) && !iterable.is_null()) {
            fail("cannot iterate over " + toText(iterable));
        }
        scopes_.push_back(Value::object());
        if (node.condition) {
            std::vector<Value> kept;
            for (auto& item : items) {
                countIteration();
                bind(node, item);
                if (truthy(eval(*node.condition))) {
                    kept.push_back(std::move(item));
                }
            }
            items = std::move(kept);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            countIteration();
            bind(node, items[i]);
            Value loop = Value::object();
            loop["index"] = i + 1;
            loop["index0"] = i;
            loop["revindex"] = items.size() - i;
            loop["revindex0"] = items.size() - i - 1;
            loop["first"] = i == 0;
            loop["last"] = i + 1 == items.size();
            loop["length"] = items.size();
            if (i > 0) {
                loop["previtem"] = items[i - 1];
            }
            if (i + 1 < items.size()) {
                loop["nextitem"] = items[i + 1];
            }
            scopes_.back()["loop"] = std::move(loop);
            if (run(*node.body, out) == Flow::Break) {
                break;
            }
        }
        scopes_.pop_back();
        if (items.empty() && node.elseBody) {
            return run(*node.elseBody, out);
        }
        return Flow::Normal;
    }

    void countIteration() {
        if (++iterations_ > maxLoopIterations) {
            fail("more than " + std::to_string(maxLoopIterations) + " loop iterations");
        }
    }

    // Charges work to the render; copying and building large values costs in proportion to their size.
    void charge(int64_t units) {
        steps_ += units;
        if (steps_ > maxSteps) {
            fail("rendering takes too long");
        }
    }

    static int64_t weight(const Value& v) {
        if (v.is_string()) {
            return 1 + static_cast<int64_t>(v.get_ref<const std::string&>().size() / 64);
        }
        return 1 + static_cast<int64_t>(v.is_structured() ? v.size() : 0);
    }

    // Lists and dicts the template builds may nest no deeper than its source can.
    static void checkNesting(const Value& v, int depth = 0) {
        if (depth > maxNesting) {
            fail("value nested too deeply");
        }
        if (v.is_structured()) {
            for (const auto& child : v) {
                if (child.is_structured()) {
                    checkNesting(child, depth + 1);
                }
            }
        }
    }

    void bind(const Node& node, const Value& item) {
        if (node.targets.size() == 1) {
            scopes_.back()[node.targets[0]] = item;
            return;
        }
        if (!item.is_array() || item.size() != node.targets.size()) {
            fail("cannot unpack a loop item into " + std::to_string(node.targets.size()) + " names");
        }
        for (size_t i = 0; i < node.targets.size(); ++i) {
            scopes_.back()[node.targets[i]] = item[i];
        }
    }

    static Value attribute(const Value& object, const std::string& name) {
        if (object.is_object() && object.contains(name)) {
            return object[name];
        }
        return undefined();
    }

    static Value item(const Value& object, const Value& key) {
        if (object.is_object() && key.is_string()) {
            return attribute(object, key.get<std::string>());
        }
        if ((object.is_array() || object.is_string()) && key.is_number_integer()) {
            const int64_t size = object.is_array() ? static_cast<int64_t>(object.size())
                                                   : static_cast<int64_t>(object.get_ref<const std::string&>().size());
            int64_t i = key.get<int64_t>();
            if (i < 0) {
                i += size;
            }
            if (i < 0 || i >= size) {
                return undefined();
            }
            if (object.is_array()) {
                return object[static_cast<size_t>(i)];
            }
            return std::string(1, object.get_ref<const std::string&>()[static_cast<size_t>(i)]);
        }
        return undefined();
    }

    Value slice(const Expr& e) {
        const Value object = eval(*e.args[0]);
        const int64_t size = object.is_array()    ? static_cast<int64_t>(object.size())
                             : object.is_string() ? static_cast<int64_t>(object.get_ref<const std::string&>().size())
                                                  : -1;
        if (size < 0) {
            fail("cannot slice " + toText(object));
        }
        const int64_t step = e.args[3] ? asInt(eval(*e.args[3]), "slice step") : 1;
        if (step == 0) {
            fail("slice step of zero");
        }
        const auto bound = [&](const ExprPtr& p, int64_t fallback) {
            if (!p) {
                return fallback;
            }
            int64_t v = asInt(eval(*p), "slice bound");
            if (v < 0) {
                v += size;
            }
            return std::clamp<int64_t>(v, step > 0 ? 0 : -1, step > 0 ? size : size - 1);
        };
        const int64_t start = bound(e.args[1], step > 0 ? 0 : size - 1);
        const int64_t stop = bound(e.args[2], step > 0 ? size : -1);
        Value result = object.is_array() ? Value::array() : Value("");
        for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
            if (object.is_array()) {
                result.push_back(object[static_cast<size_t>(i)]);
            } else {
                result.get_ref<std::string&>() += object.get_ref<const std::string&>()[static_cast<size_t>(i)];
            }
            // Past the ends of the object the loop is over; this also keeps i + step from overflowing.
            if (step > 0 ? step >= stop - i : step <= stop - i) {
                break;
            }
            i += step;
        }
        return result;
    }

    std::vector<Value> evalArgs(const Expr& e, size_t first) {
        std::vector<Value> args;
        for (size_t i = first; i < e.args.size(); ++i) {
            args.push_back(eval(*e.args[i]));
        }
        return args;
    }

    Value kwarg(const Expr& e, const std::string& name, const std::vector<Value>& args, size_t position,
                Value fallback) {
        for (const auto& [key, value] : e.kwargs) {
            if (key == name) {
                return eval(*value);
            }
        }
        return position < args.size() ? args[position] : std::move(fallback);
    }

    static std::string strip(const std::string& s, const std::string& chars, bool left, bool right) {
        size_t begin = 0;
        size_t end = s.size();
        while (left && begin < end && chars.find(s[begin]) != std::string::npos) {
            ++begin;
        }
        while (right && end > begin && chars.find(s[end - 1]) != std::string::npos) {
            --end;
        }
        return s.substr(begin, end - begin);
    }

    static std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
        if (from.empty()) {
            return s;
        }
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
            s.replace(at, from.size(), to);
            checkTextSize(s.size());
        }
        return s;
    }

    static std::string changeCase(const std::string& s, const std::string& how) {
        std::string r = s;
        bool wordStart = true;
        for (size_t i = 0; i < r.size(); ++i) {
            const auto c = static_cast<unsigned char>(r[i]);
            const bool up = how == "upper" || (how == "capitalize" && i == 0) || (how == "title" && wordStart);
            r[i] = static_cast<char>(up ? std::toupper(c) : std::tolower(c));
            wordStart = std::isspace(c) != 0;
        }
        return r;
    }

    Value callMethod(const Value& object, const std::string& name, const Expr& e) {
        const std::vector<Value> args = evalArgs(e, 1);
        if (object.is_string()) {
            const std::string& s = object.get_ref<const std::string&>();
            const std::string whitespace = " \t\n\r\f\v";
            const auto chars = [&] {
                return args.empty() || args[0].is_null() ? whitespace : asString(args[0], name.c_str());
            };
            if (name == "strip" || name == "lstrip" || name == "rstrip") {
                return strip(s, chars(), name != "rstrip", name != "lstrip");
            }
            if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
                return changeCase(s, name);
            }
            if (name == "startswith" || name == "endswith") {
                std::vector<Value> candidates;
                if (!args.empty() && args[0].is_array()) {
                    candidates.assign(args[0].begin(), args[0].end());
                } else if (!args.empty()) {
                    candidates.push_back(args[0]);
                }
                for (const Value& c : candidates) {
                    const std::string& t = asString(c, name.c_str());
                    if (name == "startswith" ? s.starts_with(t) : s.ends_with(t)) {
                        return true;
                    }
                }
                return false;
            }
            if (name == "replace" && args.size() >= 2) {
                return replaceAll(s, asString(args[0], "replace"), asString(args[1], "replace"));
            }
            if (name == "split") {
                Value parts = Value::array();
                if (args.empty() || args[0].is_null()) {
                    size_t i = 0;
                    while ((i = s.find_first_not_of(whitespace, i)) != std::string::npos) {
                        const size_t j = std::min(s.find_first_of(whitespace, i), s.size());
                        parts.push_back(s.substr(i, j - i));
                        i = j;
                    }
                    return parts;
                }
                const std::string& sep = asString(args[0], "split");
                if (sep.empty()) {
                    fail("split with an empty separator");
                }
                size_t i = 0;
                for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, i)) {
                    parts.push_back(s.substr(i, at - i));
                    i = at + sep.size();
                }
                parts.push_back(s.substr(i));
                return parts;
            }
            if (name == "join" && !args.empty() && args[0].is_array()) {
                std::string r;
                for (size_t i = 0; i < args[0].size(); ++i) {
                    r += (i ? s : "") + toText(args[0][i]);
                    checkTextSize(r.size());
                }
                charge(weight(r));
                return r;
            }
            if (name == "find" && !args.empty()) {
                const size_t at = s.find(asString(args[0], "find"));
                return at == std::string::npos ? int64_t{-1} : static_cast<int64_t>(at);
            }
        }
        if (object.is_object()) {
            if (name == "items") {
                Value pairs = Value::array();
                for (const auto& [key, value] : object.items()) {
                    pairs.push_back(Value::array({key, value}));
                }
                return pairs;
            }
            if (name == "keys" || name == "values") {
                Value list = Value::array();
                for (const auto& [key, value] : object.items()) {
                    list.push_back(name == "keys" ? Value(key) : value);
                }
                return list;
            }
            if (name == "get" && !args.empty()) {
                Value found = item(object, args[0]);
                return isUndefined(found) ? (args.size() > 1 ? args[1] : Value(nullptr)) : found;
            }
        }
        fail("unknown method '" + name + "'");
    }

    Value call(const Expr& e) {
        const Expr& callee = *e.args[0];
        if (callee.kind == Expr::Attr) {
            return callMethod(eval(*callee.args[0]), callee.name, e);
        }
        if (callee.kind != Expr::Name) {
            fail("only functions and methods can be called");
        }
        const std::vector<Value> args = evalArgs(e, 1);
        if (callee.name == "raise_exception") {
            fail(args.empty() ? std::string("raise_exception") : toText(args[0]));
        }
        if (callee.name == "namespace" || callee.name == "dict") {
            Value ns = Value::object();
            for (const auto& [key, value] : e.kwargs) {
                ns[key] = eval(*value);
            }
            checkNesting(ns);
            return ns;
        }
        if (callee.name == "range") {
            int64_t start = 0;
            int64_t stop = args.empty() ? 0 : asInt(args[0], "range");
            if (args.size() >= 2) {
                start = stop;
                stop = asInt(args[1], "range");
            }
            int64_t length = 0;
            if (stop > start && (__builtin_sub_overflow(stop, start, &length) || length > maxLoopIterations)) {
                fail("range longer than " + std::to_string(maxLoopIterations));
            }
            Value list = Value::array();
            for (int64_t i = start; i < stop; ++i) {
                list.push_back(i);
            }
            charge(weight(list));
            return list;
        }
        if (callee.name == "strftime_now") {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char buffer[128];
            const std::string format = args.empty() ? "%Y-%m-%d" : asString(args[0], "strftime_now");
            const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
            return std::string(buffer, n);
        }
        fail("unknown function '" + callee.name + "'");
    }

    Value filter(const Expr& e) {
        const Value v = eval(*e.args[0]);
        const std::vector<Value> args = evalArgs(e, 1);
        const std::string& name = e.name;
        if (name == "tojson") {
            const Value indent = kwarg(e, "indent", args, 0, nullptr);
            const int64_t width = indent.is_null() ? 0 : asInt(indent, "tojson");
            if (width > 64) {
                fail("tojson indent wider than 64");
            }
            std::string out;
            appendJson(out, v, static_cast<int>(width), 0);
            checkTextSize(out.size());
            charge(weight(out));
            return out;
        }
        if (name == "length" || name == "count") {
            if (v.is_string()) {
                return v.get_ref<const std::string&>().size();
            }
            return isUndefined(v) || v.is_null() ? 0 : v.size();
        }
        if (name == "trim") {
            return strip(toText(v), " \t\n\r\f\v", true, true);
        }
        if (name == "upper" || name == "lower" || name == "capitalize" || name == "title") {
            return changeCase(toText(v), name);
        }
        if (name == "string") {
            return toText(v);
        }
        if (name == "safe" || name == "list") {
            return v;
        }
        if (name == "default" || name == "d") {
            const Value fallback = kwarg(e, "default_value", args, 0, "");
            const bool boolean = truthy(kwarg(e, "boolean", args, 1, false));
            return isUndefined(v) || (boolean && !truthy(v)) ? fallback : v;
        }
        if (name == "first" || name == "last") {
            if (v.is_array() && !v.empty()) {
                return name == "first" ? v.front() : v.back();
            }
            return undefined();
        }
        if (name == "join") {
            const std::string sep = args.empty() ? "" : toText(args[0]);
            std::string r;
            if (v.is_array()) {
                for (size_t i = 0; i < v.size(); ++i) {
                    r += (i ? sep : "") + toText(v[i]);
                    checkTextSize(r.size());
                }
            }
            charge(weight(r));
            return r;
        }
        if (name == "items") {
            Value pairs = Value::array();
            if (v.is_object()) {
                for (const auto& [key, value] : v.items()) {
                    pairs.push_back(Value::array({key, value}));
                }
            }
            return pairs;
        }
        if (name == "int") {
            if (v.is_string()) {
                try {
                    return std::stoll(v.get<std::string>());
                } catch (const std::exception&) {
                    return 0;
                }
            }
            return asInt(v, "int");
        }
        if (name == "replace" && args.size() >= 2) {
            return replaceAll(toText(v), toText(args[0]), toText(args[1]));
        }
        if (name == "reverse") {
            if (v.is_array()) {
                Value r = v;
                std::reverse(r.begin(), r.end());
                return r;
            }
            std::string s = toText(v);
            std::reverse(s.begin(), s.end());
            return s;
        }
        if (name == "abs" && v.is_number()) {
            if (v.is_number_integer()) {
                const int64_t x = v.get<int64_t>();
                checkOverflow(x == std::numeric_limits<int64_t>::min());
                return x < 0 ? -x : x;
            }
            return std::fabs(v.get<double>());
        }
        fail("unknown filter '" + name + "'");
    }

    bool test(const Expr& e) {
        const Value v = eval(*e.args[0]);
        const std::string& name = e.name;
        if (name == "defined" || name == "undefined") {
            return isUndefined(v) == (name == "undefined");
        }
        if (name == "none") {
            return v.is_null();
        }
        if (name == "string") {
            return v.is_string();
        }
        if (name == "number") {
            return v.is_number();
        }
        if (name == "integer") {
            return v.is_number_integer();
        }
        if (name == "mapping") {
            return v.is_object();
        }
        if (name == "sequence" || name == "iterable") {
            return v.is_array() || v.is_string() || v.is_object();
        }
        if (name == "boolean") {
            return v.is_boolean();
        }
        if (name == "true" || name == "false") {
            return v.is_boolean() && v.get<bool>() == (name == "true");
        }
        if (name == "even" || name == "odd") {
            return (asInt(v, name.c_str()) % 2 == 0) == (name == "even");
        }
        if (name == "equalto" || name == "eq" || name == "sameas") {
            const std::vector<Value> args = evalArgs(e, 1);
            return !args.empty() && equal(v, args[0]);
        }
        fail("unknown test '" + name + "'");
    }

    static bool equal(const Value& a, const Value& b) {
        if (isUndefined(a) || isUndefined(b)) {
            return isUndefined(a) && isUndefined(b);
        }
        return a == b;
    }

    static bool contains(const Value& container, const Value& needle) {
        if (container.is_string()) {
            return container.get_ref<const std::string&>().find(asString(needle, "in")) != std::string::npos;
        }
        if (container.is_array()) {
            return std::any_of(container.begin(), container.end(), [&](const Value& v) { return equal(v, needle); });
        }
        if (container.is_object()) {
            return needle.is_string() && container.contains(needle.get<std::string>());
        }
        return false;
    }

    static Value arithmetic(const std::string& op, const Value& a, const Value& b) {
        if (op == "+" && a.is_string() && b.is_string()) {
            checkTextSize(a.get_ref<const std::string&>().size() + b.get_ref<const std::string&>().size());
            return a.get<std::string>() + b.get<std::string>();
        }
        if (op == "+" && a.is_array() && b.is_array()) {
            if (a.size() + b.size() > static_cast<size_t>(maxLoopIterations)) {
                fail("list longer than " + std::to_string(maxLoopIterations));
            }
            Value r = a;
            r.insert(r.end(), b.begin(), b.end());
            return r;
        }
        if (op == "*" && a.is_string() && b.is_number_integer()) {
            const std::string& unit = a.get_ref<const std::string&>();
            const int64_t times = b.get<int64_t>();
            if (times <= 0 || unit.empty()) {
                return std::string();
            }
            if (static_cast<uint64_t>(times) > maxText / unit.size()) {
                fail("text longer than " + std::to_string(maxText) + " bytes");
            }
            std::string r;
            r.reserve(unit.size() * static_cast<size_t>(times));
            for (int64_t i = 0; i < times; ++i) {
                r += unit;
            }
            return r;
        }
        if (!a.is_number() || !b.is_number()) {
            fail("cannot apply '" + op + "' to " + toText(a) + " and " + toText(b));
        }
        if (a.is_number_integer() && b.is_number_integer() && op != "/" && op != "**") {
            const int64_t x = a.get<int64_t>();
            const int64_t y = b.get<int64_t>();
            int64_t r = 0;
            if (op == "+") {
                const bool overflowed = __builtin_add_overflow(x, y, &r);
                checkOverflow(overflowed);
                return r;
            }
            if (op == "-") {
                const bool overflowed = __builtin_sub_overflow(x, y, &r);
                checkOverflow(overflowed);
                return r;
            }
            if (op == "*") {
                const bool overflowed = __builtin_mul_overflow(x, y, &r);
                checkOverflow(overflowed);
                return r;
            }
            if (y == 0) {
                fail("division by zero");
            }
            if (y == -1) {
                // x / -1 traps for the smallest integer; the remainder is always zero.
                if (op != "//") {
                    return int64_t{0};
                }
                checkOverflow(x == std::numeric_limits<int64_t>::min());
                return -x;
            }
            const int64_t q = x / y - ((x % y != 0) && ((x < 0) != (y < 0)) ? 1 : 0);
            return op == "//" ? q : x - q * y;
        }
        const double x = a.get<double>();
        const double y = b.get<double>();
        if (op == "+") {
            return x + y;
        }
        if (op == "-") {
            return x - y;
        }
        if (op == "*") {
            return x * y;
        }
        if (op == "**") {
            return std::pow(x, y);
        }
        if (y == 0.0) {
            fail("division by zero");
        }
        if (op == "/") {
            return x / y;
        }
        if (op == "//") {
            return std::floor(x / y);
        }
        return x - std::floor(x / y) * y;
    }

    Value binary(const Expr& e) {
        const std::string& op = e.name;
        if (op == "and" || op == "or") {
            Value a = eval(*e.args[0]);
            if (truthy(a) == (op == "or")) {
                return a;
            }
            return eval(*e.args[1]);
        }
        const Value a = eval(*e.args[0]);
        const Value b = eval(*e.args[1]);
        if (op == "==") {
            return equal(a, b);
        }
        if (op == "!=") {
            return !equal(a, b);
        }
        if (op == "in") {
            return contains(b, a);
        }
        if (op == "not in") {
            return !contains(b, a);
        }
        if (op == "~") {
            std::string r = toText(a) + toText(b);
            checkTextSize(r.size());
            return r;
        }
        if (op == "<" || op == ">" || op == "<=" || op == ">=") {
            if (!((a.is_number() && b.is_number()) || (a.is_string() && b.is_string()))) {
                fail("cannot compare " + toText(a) + " and " + toText(b));
            }
            const bool less = a < b;
            const bool eq = a == b;
            return op == "<" ? less : op == ">" ? !less && !eq : op == "<=" ? less || eq : !less;
        }
        return arithmetic(op, a, b);
    }

    Value eval(const Expr& e) {
        charge(1);
        switch (e.kind) {
        case Expr::Literal:
            return e.value;
        case Expr::Name: {
            Value v = lookup(e.name);
            charge(weight(v));
            return v;
        }
        case Expr::Attr:
            return attribute(eval(*e.args[0]), e.name);
        case Expr::Item:
            return item(eval(*e.args[0]), eval(*e.args[1]));
        case Expr::Slice:
            return slice(e);
        case Expr::Call:
            return call(e);
        case Expr::Filter:
            return filter(e);
        case Expr::Test:
            return test(e) != e.negated;
        case Expr::Not:
            return !truthy(eval(*e.args[0]));
        case Expr::Neg: {
            const Value v = eval(*e.args[0]);
            if (v.is_number_integer()) {
                const int64_t x = v.get<int64_t>();
                checkOverflow(x == std::numeric_limits<int64_t>::min());
                return -x;
            }
            if (v.is_number()) {
                return -v.get<double>();
            }
            fail("cannot negate " + toText(v));
        }
        case Expr::Binary:
            return binary(e);
        case Expr::Cond:
            if (truthy(eval(*e.args[1]))) {
                return eval(*e.args[0]);
            }
            return e.args[2] ? eval(*e.args[2]) : undefined();
        case Expr::List: {
            Value list = Value::array();
            for (const auto& element : e.args) {
                list.push_back(eval(*element));
            }
            checkNesting(list);
            charge(weight(list));
            return list;
        }
        case Expr::Dict: {
            Value dict = Value::object();
            for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
                dict[asString(eval(*e.args[i]), "a dict key")] = eval(*e.args[i + 1]);
            }
            checkNesting(dict);
            charge(weight(dict));
            return dict;
        }
        }
        return undefined();
    }

    std::vector<Value> scopes_;
    int64_t iterations_ = 0;
    int64_t steps_ = 0;
};

} // namespace

ChatTemplate ChatTemplate::parse(std::string_view source) {
    ChatTemplate t;
    t.root_ = TemplateParser(splitTemplate(source)).parseAll();
    return t;
}

std::string ChatTemplate::render(const nlohmann::ordered_json& variables) const {
    std::string out;
    Renderer(variables).run(*root_, out);
    return out;
}

std::string ChatTemplate::renderUserMessage(std::string_view message, std::string_view bosToken,
                                            std::string_view eosToken) const {
    nlohmann::ordered_json variables = nlohmann::ordered_json::object();
    variables["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", std::string(message)}}});
    variables["add_generation_prompt"] = true;
    variables["bos_token"] = std::string(bosToken);
    variables["eos_token"] = std::string(eosToken);
    return render(variables);
}

} // namespace qm::llm
