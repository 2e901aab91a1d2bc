#include "llm/ChatTemplate.h"

#include "llm/ChatTemplateParser.h"
#include "llm/ChatTemplateRenderer.h"

namespace qm::llm {

ChatTemplate ChatTemplate::parse(std::string_view source) {
    ChatTemplate t;
    t.root_ = chat_template::parseTemplate(source);
    return t;
}

std::string ChatTemplate::render(const nlohmann::ordered_json& variables) const {
    return chat_template::renderTemplate(*root_, variables);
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
