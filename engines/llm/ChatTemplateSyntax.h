#pragma once
// The parsed chat template: expression trees and the tree of template nodes, made by the parsers and walked by the
// renderer.

#include "llm/ChatTemplate.h"
#include "llm/ChatTemplateValues.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm::llm::chat_template {

struct Expr {
    enum Kind { Literal, Name, Attr, Item, Slice, Call, Filter, Test, Not, Neg, Binary, Cond, List, Dict } kind;
    Value value;
    std::string name; // variable, attribute, filter, test or operator
    std::vector<std::unique_ptr<Expr>> args;
    std::vector<std::pair<std::string, std::unique_ptr<Expr>>> kwargs;
    bool negated = false;
};
using ExprPtr = std::unique_ptr<Expr>;

inline ExprPtr makeExpr(Expr::Kind kind, std::string name = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->name = std::move(name);
    return e;
}

} // namespace qm::llm::chat_template

namespace qm::llm {

struct ChatTemplate::Node {
    enum Kind { Body, Text, Output, If, For, Set, Break, Continue } kind = Body;
    std::string text;
    chat_template::ExprPtr expr;
    std::vector<std::pair<chat_template::ExprPtr, std::unique_ptr<Node>>> branches;
    std::vector<std::string> targets;
    std::string attribute;
    chat_template::ExprPtr condition;
    std::unique_ptr<Node> body;
    std::unique_ptr<Node> elseBody;
    std::vector<std::unique_ptr<Node>> children;
};

} // namespace qm::llm

namespace qm::llm::chat_template {

using Node = ChatTemplate::Node;

} // namespace qm::llm::chat_template
