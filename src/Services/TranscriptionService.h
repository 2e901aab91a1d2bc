#pragma once

#include "Services/AudioCaptureService.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

// Speech recognition with the selected Whisper model.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    explicit TranscriptionService(QObject* parent = nullptr);
    ~TranscriptionService() override;

    // Never fails to its caller; a final failure is reported only as the progress value -1.
    QCoro::Task<void> loadModel(QString modelName, std::optional<QString> modelRepo);
    QCoro::Task<QString> transcribe(AudioData audio, QString language, std::optional<QString> prompt);
    QCoro::Task<QString> transcribeStreaming(std::vector<float> samples, QString language);
    void unloadModel();
    bool isModelLoaded() const { return false; }
    std::optional<QString> loadedModelName() const { return std::nullopt; }

Q_SIGNALS:
    // Load progress: 0 and 0.1 when a load starts, 1 on success, -1 after the final failure.
    void loadProgressStream(double progress);
};
