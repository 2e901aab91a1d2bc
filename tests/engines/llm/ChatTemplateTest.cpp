#include "llm/ChatTemplate.h"
#include "CatalogueTemplates.h"
#include "common/FormatError.h"

#include <gtest/gtest.h>

namespace qm::llm {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChatTemplate, CatalogueTemplatesRenderOneUserMessageWithTheGenerationPrompt) {
    const std::string message = "fix this: hello   world\nsecond line";
    EXPECT_EQ(ChatTemplate::parse(test::qwen25Template).renderUserMessage(message, "", "<|im_end|>"),
              "<|im_start|>system\nYou are Qwen, created by Alibaba Cloud. You are a helpful assistant.<|im_end|>\n"
              "<|im_start|>user\nfix this: hello   world\nsecond line<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_EQ(ChatTemplate::parse(test::phi35Template).renderUserMessage(message, "<s>", "<|endoftext|>"),
              "<|user|>\nfix this: hello   world\nsecond line<|end|>\n<|assistant|>\n");
}

TEST(ChatTemplate, QwenTemplateRendersSystemToolsAndToolCalls) {
    const Json variables = Json::parse(R"({
        "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Weather?"},
                     {"role": "assistant", "content": "", "tool_calls": [
                         {"function": {"name": "weather", "arguments": {"city": "Zürich", "days": 2}}}]},
                     {"role": "tool", "content": "sunny"}, {"role": "tool", "content": "warm"}],
        "tools": [{"type": "function", "function": {"name": "weather"}}],
        "add_generation_prompt": false})");
    const std::string out = ChatTemplate::parse(test::qwen25Template).render(variables);
    EXPECT_TRUE(out.starts_with("<|im_start|>system\nBe brief.\n\n# Tools\n")) << out;
    EXPECT_NE(out.find("<tools>\n{\"type\": \"function\", \"function\": {\"name\": \"weather\"}}\n</tools>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<|im_start|>assistant\n<tool_call>\n{\"name\": \"weather\", \"arguments\": "
                       "{\"city\": \"Zürich\", \"days\": 2}}\n</tool_call><|im_end|>\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("<|im_start|>user\n<tool_response>\nsunny\n</tool_response>\n<tool_response>\nwarm\n"
                              "</tool_response><|im_end|>\n"))
        << out;
}

struct Case {
    const char* name;
    const char* source;
    const char* expected;
};

class Interpreter : public ::testing::TestWithParam<Case> {};

TEST_P(Interpreter, RendersAsJinjaDoes) {
    const Json variables = Json::parse(R"({"items": ["a", "b", "c"], "user": {"name": " Ann ", "age": 30},
                                          "n": 7, "empty": "", "flag": true})");
    EXPECT_EQ(ChatTemplate::parse(GetParam().source).render(variables), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Features, Interpreter,
    ::testing::Values(
        Case{"trim_blocks_and_lstrip_blocks", "<\n  {% if flag %}\nyes\n  {% endif %}\n>", "<\nyes\n>"},
        Case{"dash_strips_both_sides", "a  \n{%- if flag -%}  \n b {{- ' c' -}} \n{%- endif %}", "ab c"},
        Case{"plus_keeps_leading_space", "  {%+ if flag %}x{% endif %}", "  x"},
        Case{"loop_variables", "{% for i in items %}{{ loop.index0 }}{{ i }}{{ '|' if not loop.last }}{% endfor %}",
             "0a|1b|2c"},
        Case{"loop_filter_and_else",
             "{% for i in items if i != 'b' %}{{ i }}{{ loop.length }}{% else %}none{% endfor %}"
             "{% for i in [] %}x{% else %}none{% endfor %}",
             "a2c2none"},
        Case{"break_and_continue",
             "{% for i in items %}{% if i == 'a' %}{% continue %}{% endif %}{{ i }}"
             "{% break %}{% endfor %}",
             "b"},
        Case{"namespace_set_survives_loop",
             "{% set ns = namespace(seen=0) %}{% for i in items %}"
             "{% set ns.seen = ns.seen + 1 %}{% endfor %}{{ ns.seen }}",
             "3"},
        Case{"set_in_loop_is_local", "{% set x = 1 %}{% for i in items %}{% set x = 2 %}{% endfor %}{{ x }}", "1"},
        Case{"tests_and_membership",
             "{{ user is defined }}{{ nothing is defined }}{{ 'b' in items }}"
             "{{ 'z' not in items }}{{ n is number }}{{ user.age is not none }}",
             "TrueFalseTrueTrueTrueTrue"},
        Case{"filters",
             "{{ user.name | trim | upper }}|{{ items | join(', ') }}|{{ items | length }}|"
             "{{ empty | default('dflt', true) }}|{{ missing | default('m') }}",
             "ANN|a, b, c|3|dflt|m"},
        Case{"string_methods",
             "{{ user.name.strip() }}{{ 'a-b'.split('-') | join('+') }}{{ 'Hi'.startswith('H') }}"
             "{{ 'x'.upper() + 'Y'.lower() }}",
             "Anna+bTrueXy"},
        Case{"arithmetic_and_slices",
             "{{ n // 2 }} {{ n % 3 }} {{ -n + 1 }} {{ n / 2 }} {{ items[-1] }} "
             "{{ items[1:] | join }} {{ items[::-1] | join }} {{ 'ab' ~ n }}",
             "3 1 -6 3.5 c bc cba ab7"},
        Case{"dict_items_and_get",
             "{% for k, v in user.items() %}{{ k }}={{ v }};{% endfor %}{{ user.get('x', 'no') }}",
             "name= Ann ;age=30;no"},
        Case{"tojson", "{{ user | tojson }}|{{ [1, 'a\"', none, true] | tojson }}",
             "{\"name\": \" Ann \", \"age\": 30}|[1, \"a\\\"\", null, true]"},
        Case{"comments_and_conditional", "{# gone #}{{ 'yes' if flag else 'no' }}{{ 'x' if empty }}", "yes"},
        Case{"and_or_values", "{{ empty or 'fallback' }} {{ flag and n }}", "fallback 7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatTemplate, BadTemplatesAndRaisedExceptionsAreFormatErrors) {
    for (const char* source : {"{% if x %}never closed", "{{ 'unterminated }}", "{% macro m() %}{% endmacro %}",
                               "{{ 1 + }}", "{% for in x %}{% endfor %}", "{% endif %}"}) {
        EXPECT_THROW(ChatTemplate::parse(source), FormatError) << source;
    }
    const ChatTemplate raising =
        ChatTemplate::parse("{% if messages[0].role != 'system' %}{{ raise_exception('System first') }}{% endif %}");
    try {
        raising.renderUserMessage("hi", "", "");
        FAIL() << "no exception";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("System first"), std::string::npos);
    }
    EXPECT_THROW(ChatTemplate::parse("{{ 'a' - 1 }}").render({}), FormatError);
    EXPECT_THROW(ChatTemplate::parse("{{ x | nosuchfilter }}").render({}), FormatError);
}

// Templates come with downloaded models: whatever one holds, parsing and rendering end in a result or a
// FormatError, never a crash, a hang or unbounded memory.
TEST(ChatTemplate, HostileTemplatesFailCleanly) {
    const auto repeat = [](const std::string& unit, int times) {
        std::string r;
        for (int i = 0; i < times; ++i) {
            r += unit;
        }
        return r;
    };
    const std::string deepParens = "{{ " + repeat("(", 6000) + "1" + repeat(")", 6000) + " }}";
    const std::string deepIfs = repeat("{% if true %}", 40000) + "x" + repeat("{% endif %}", 40000);
    const std::string deepNots = "{{ " + repeat("not ", 6000) + "1 }}";
    const std::string deepMinus = "{{ " + repeat("- ", 6000) + "1 }}";
    for (const std::string& source : {deepParens, deepIfs, deepNots, deepMinus}) {
        EXPECT_THROW(ChatTemplate::parse(source), FormatError) << source.substr(0, 40);
    }
    for (const char* source : {"{{ x[] }}", "{{[][]}}", "{{ 99999999999999999999 }}"}) {
        EXPECT_THROW(ChatTemplate::parse(source), FormatError) << source;
    }
    for (const char* source : {
             "{{ (-9223372036854775807 - 1) // -1 }}",
             "{{ 9223372036854775807 + 1 }}",
             "{{ -(-9223372036854775807 - 1) }}",
             "{{ 4611686018427387904 * 2 }}",
             "{{ (-9223372036854775807 - 1) | abs }}",
             "{{ range(10000000000) | length }}",
             "{{ range(-9223372036854775807, 9223372036854775807) | length }}",
             "{{ 'ab' * 100000000000 }}",
             "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
             "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
             "{% set ns = namespace(l=[]) %}{% for i in range(5000) %}{% set ns.l = [ns.l] %}{% endfor %}{{ ns.l }}",
             "{{ (10.0 ** 400) | int }}",
             "{{ 'x' | tojson(indent=1000000000) }}",
         }) {
        EXPECT_THROW(ChatTemplate::parse(source).render({}), FormatError) << source;
    }
    // Inside the bounds the same constructs still work.
    EXPECT_EQ(ChatTemplate::parse("{{ (-9223372036854775807 - 1) // 1 }} {{ -7 // -1 }} {{ -7 % -1 }}").render({}),
              "-9223372036854775808 7 0");
    EXPECT_EQ(ChatTemplate::parse("{{ ('ab' * 3) }}{{ 'x' * 0 }}|{{ [1, 2, 3][1::9223372036854775807] }}").render({}),
              "ababab|[2]");
    EXPECT_EQ(ChatTemplate::parse("{{ range(3) | length }}").render({}), "3");
}

} // namespace
} // namespace qm::llm
