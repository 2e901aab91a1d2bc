#include "Services/LocalLLMService.h"

#include <stdexcept>

// The language-model runtime is not wired yet: loading and generating fail with that reason.

LocalLLMService::LocalLLMService(QObject* parent) : QObject(parent) {}

LocalLLMService::~LocalLLMService() = default;

QCoro::Task<void> LocalLLMService::loadModel(QString) {
    throw std::runtime_error("No language-model runtime in this build");
    co_return;
}

QCoro::Task<QString> LocalLLMService::generate(QString, int, bool) {
    throw std::runtime_error("No language model is loaded");
    co_return QString();
}

void LocalLLMService::unloadModel() {}
