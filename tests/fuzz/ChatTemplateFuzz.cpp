// A chat template from tokenizer_config.json: parsed, then rendered for one user message and for a richer chat.
#include "FuzzInput.h"

#include "common/FormatError.h"
#include "llm/ChatTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto chat = qm::llm::ChatTemplate::parse(qm::fuzz::text(data, size));
        try {
            (void)chat.renderUserMessage("Hello", "<s>", "</s>");
        } catch (const qm::FormatError&) {
        }
        nlohmann::ordered_json variables = {
            {"messages", {{{"role", "system"}, {"content", "Be brief."}}, {{"role", "user"}, {"content", "hi"}}}},
            {"tools", {{{"name", "weather"}, {"parameters", {{"city", "string"}}}}}},
            {"add_generation_prompt", true},
            {"bos_token", "<s>"},
        };
        (void)chat.render(variables);
    } catch (const qm::FormatError&) {
    }
    return 0;
}
