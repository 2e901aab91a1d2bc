#include "Services/StreamingTranscriber.h"

#include <stdexcept>

// The live loops are not written yet: they fail at once, and the coordinator reports the failure.

StreamingTranscriber::StreamingTranscriber(AudioCaptureService* audioService,
                                           TranscriptionService* transcriptionService, QObject* parent)
    : QObject(parent), audio(audioService), transcription(transcriptionService) {}

StreamingTranscriber::~StreamingTranscriber() = default;

QCoro::Task<void> StreamingTranscriber::run(QString, std::function<void(const QString&)>) {
    throw std::runtime_error("Live dictation is not available in this build");
    co_return;
}

QCoro::Task<QString> StreamingTranscriber::finish(std::vector<float>, QString) {
    throw std::runtime_error("Live dictation is not available in this build");
    co_return QString();
}

QCoro::Task<void> StreamingTranscriber::runSegments(QString, std::function<QCoro::Task<void>(QString)>) {
    throw std::runtime_error("Live dictation is not available in this build");
    co_return;
}

QCoro::Task<QString> StreamingTranscriber::finishSegments(std::vector<float>, qsizetype, QString) {
    throw std::runtime_error("Live dictation is not available in this build");
    co_return QString();
}
