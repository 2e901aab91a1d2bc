#include "App/CommandLine.h"

#include <cstring>

CommandLine::Action CommandLine::action(int argc, const char* const* argv) {
    if (argc <= 1) {
        return Action::Run;
    }
    // One option at most: a key binding that passed another word too would otherwise do something else silently.
    if (argc > 2) {
        return Action::Misuse;
    }
    const char* option = argv[1];
    if (std::strcmp(option, "--toggle") == 0) {
        return Action::Toggle;
    }
    if (std::strcmp(option, "--version") == 0) {
        return Action::Version;
    }
    if (std::strcmp(option, "--help") == 0) {
        return Action::Help;
    }
    return Action::Misuse;
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: quillmic [--toggle | --version | --help]\n"
        "Dictation into any application, transcribed on this computer.\n"
        "\n"
        "Without an option, starts Quillmic, or opens the settings of the Quillmic already running.\n"
        "  --toggle   start or stop a dictation in the running Quillmic, as its shortcut does;\n"
        "             bind a key to \"quillmic --toggle\" where the desktop gives Quillmic no shortcut\n"
        "  --version  print the version and build number, and exit\n"
        "  --help     print this help, and exit");
}
