#include "Services/TranscriptionService.h"

#include "Platform/Console.h"

#include <stdexcept>

// The speech engine is not wired yet: a load ends in the reported failure, a transcription fails.

TranscriptionService::TranscriptionService(QObject* parent) : QObject(parent) {}

TranscriptionService::~TranscriptionService() = default;

QCoro::Task<void> TranscriptionService::loadModel(QString modelName, std::optional<QString>) {
    Console::print(QStringLiteral("[TranscriptionService] Cannot load ") + modelName +
                   QStringLiteral(": no speech engine in this build"));
    Q_EMIT loadProgressStream(-1);
    co_return;
}

QCoro::Task<QString> TranscriptionService::transcribe(AudioData, QString, std::optional<QString>) {
    throw std::runtime_error("No speech model is loaded");
    co_return QString();
}

QCoro::Task<QString> TranscriptionService::transcribeStreaming(std::vector<float>, QString) {
    co_return QString();
}

void TranscriptionService::unloadModel() {}
