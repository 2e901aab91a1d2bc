#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <vector>

class AudioCaptureService;
class TranscriptionService;

// The two live modes: text that consecutive partial transcriptions agree on (always), and segments cut at
// pauses (handsFree). Main thread.
class StreamingTranscriber : public QObject {
    Q_OBJECT
public:
    StreamingTranscriber(AudioCaptureService* audio, TranscriptionService* transcription, QObject* parent = nullptr);
    ~StreamingTranscriber() override;

    QCoro::Task<void> run(QString language, std::function<void(const QString&)> onDelta);
    QCoro::Task<QString> finish(std::vector<float> samples, QString language);
    QCoro::Task<void> runSegments(QString language, std::function<QCoro::Task<void>(QString)> onSegment);
    QCoro::Task<QString> finishSegments(std::vector<float> fullSamples, qsizetype from, QString language);

    // Cleared to end a live loop; the loop notices it at its next tick.
    bool running = false;

private:
    AudioCaptureService* audio;
    TranscriptionService* transcription;
};
