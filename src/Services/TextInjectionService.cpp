#include "Services/TextInjectionService.h"

#include "Platform/Console.h"

#include <stdexcept>

// Key posting and the clipboard are not wired yet: inserting fails with that reason.

TextInjectionService::TextInjectionService(QObject* parent) : QObject(parent) {}

TextInjectionService::~TextInjectionService() = default;

QCoro::Task<void> TextInjectionService::injectText(QString, bool, std::stop_token) {
    throw std::runtime_error("Text insertion is not available in this build");
    co_return;
}

QCoro::Task<void> TextInjectionService::injectUnicode(QString) {
    Console::print(QStringLiteral("[TextInjection] Text insertion is not available in this build"));
    co_return;
}
