#include "llm/ChatTemplateLexer.h"

#include "llm/ChatTemplateLimits.h"

namespace qm::llm::chat_template {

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

} // namespace qm::llm::chat_template
