#include "Services/FormattingService.h"

#include <stdexcept>

// The prompt and the cleaning of the model's answer are not written yet: formatting fails, and the coordinator
// types the raw transcription, as it does for every formatting failure.

FormattingService::FormattingService(LocalLLMService* llm, QObject* parent) : QObject(parent), llmService(llm) {}

FormattingService::~FormattingService() = default;

QCoro::Task<QString> FormattingService::format(QString, FormattingProfile) {
    throw std::runtime_error("Formatting is not available in this build");
    co_return QString();
}
