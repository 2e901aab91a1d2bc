#include "App/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Action = CommandLine::Action;

Action actionOf(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "quillmic");
    return CommandLine::action(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, EachOptionAloneAndEverythingElseAMisuse) {
    const struct {
        std::vector<const char*> arguments;
        Action action;
    } cases[] = {
        {{}, Action::Run},
        {{"--toggle"}, Action::Toggle},
        {{"--version"}, Action::Version},
        {{"--help"}, Action::Help},
        {{"--halp"}, Action::Misuse},
        {{"-h"}, Action::Misuse},
        {{"toggle"}, Action::Misuse},
        {{""}, Action::Misuse},
        {{"--toggle="}, Action::Misuse},
        // A second word is never ignored, whichever comes first.
        {{"--toggle", "--version"}, Action::Misuse},
        {{"--help", "extra"}, Action::Misuse},
        {{"--platform", "xcb"}, Action::Misuse},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* a : c.arguments) {
            line += std::string(" ") + a;
        }
        EXPECT_EQ(actionOf(c.arguments), c.action) << "quillmic" << line;
    }
    // A program started with no argv[0] at all.
    EXPECT_EQ(CommandLine::action(0, nullptr), Action::Run);
}

} // namespace
