#pragma once

#include <QString>

// What the command line asks for, decided before anything that needs a display or a session bus exists.
class CommandLine {
public:
    enum class Action {
        Run,     // no option: start, or open the settings of the instance already running
        Toggle,  // --toggle
        Version, // --version
        Help,    // --help
        Misuse,  // anything else: the usage on standard error, exit status 2
    };

    CommandLine() = delete;

    static Action action(int argc, const char* const* argv);
    // The --help text, several lines without the final line break.
    static QString usage();
    // The exit status of a misuse, as for command-line tools.
    static constexpr int misuseStatus = 2;
};
