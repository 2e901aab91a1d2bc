#pragma once
// The chat template of a model's tokenizer_config.json: a Jinja template, read by our own interpreter of the part of
// Jinja that chat templates use (output and if/for/set tags, whitespace control, loop variables, filters, tests,
// string and dict methods, raise_exception, namespace). It renders with trim_blocks and lstrip_blocks on, as the
// templates are written for.
//
//     auto chat = ChatTemplate::parse(config["chat_template"].get<std::string>());
//     std::string prompt = chat.renderUserMessage("Hello", "<s>", "</s>");
//
// A parsed template is immutable; render it from any number of threads.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace qm::llm {

class ChatTemplate {
public:
    struct Node;

    // Throws FormatError on a syntax error or a tag the interpreter does not know.
    static ChatTemplate parse(std::string_view source);

    // Renders with the given variables (messages, add_generation_prompt, bos_token, ...). Throws FormatError when the
    // template raises an exception or misuses a value.
    std::string render(const nlohmann::ordered_json& variables) const;

    // One user message, no system message, and the prompt that starts the assistant's turn.
    std::string renderUserMessage(std::string_view message, std::string_view bosToken, std::string_view eosToken) const;

private:
    std::shared_ptr<const Node> root_;
};

} // namespace qm::llm
