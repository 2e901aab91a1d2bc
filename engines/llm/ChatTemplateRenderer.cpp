#include "llm/ChatTemplateRenderer.h"

#include "llm/ChatTemplateLimits.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <vector>

namespace qm::llm::chat_template {

namespace {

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

std::string renderTemplate(const Node& root, const Value& variables) {
    std::string out;
    Renderer(variables).run(root, out);
    return out;
}

} // namespace qm::llm::chat_template
