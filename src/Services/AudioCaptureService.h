#pragma once

#include "Models/AudioData.h"
#include "Platform/AudioSystem.h"
#include "Services/ServiceTurns.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Records the microphone for one dictation at a time as 16 kHz mono floats in one growing buffer, and
// publishes a smoothed input level while it records.
//
// Lives on the main thread. startRecording and stopRecording take turns (one runs at a time); the sound
// server's blocking calls run on the service's own one-thread worker. The stream converts each 4096-frame
// block on its own thread and only the finished list comes to the main thread.
//
// Failures: startRecording throws AudioCaptureError or, when the sound server cannot start the recording,
// AudioEngineError; what() and description() give the text to show.
class AudioCaptureService : public QObject {
    Q_OBJECT
public:
    explicit AudioCaptureService(std::unique_ptr<AudioSystem> system = AudioSystem::createDefault(),
                                 QObject* parent = nullptr);
    ~AudioCaptureService() override;

    // "" or no identifier records from the server's default source.
    QCoro::Task<void> startRecording(std::optional<QString> preferredDeviceUID = std::nullopt);
    // Everything captured; empty when nothing was or no recording ran. Never fails.
    QCoro::Task<AudioData> stopRecording();

    // Ends a running recording at once, blocking, for a quit that can no longer run the event loop; the take is
    // dropped.
    void stopRecordingNow();

    qsizetype currentSampleCount() const;
    // (samples, endIndex): a copy of the samples from `fromIndex` to the end, and the count at the time of
    // the call.
    std::pair<std::vector<float>, qsizetype> snapshot(qsizetype fromIndex) const;
    // Root mean square of the last min(sampleCount, count) samples; 0 when there are none.
    float recentRMS(qsizetype sampleCount) const;

    bool isRecording() const { return isCurrentlyRecording; }

    static constexpr double targetSampleRate = 16000;
    static constexpr int tapBufferFrames = 4096;

Q_SIGNALS:
    // The smoothed level, 0…1, one value per 512 captured samples and a 0 at every stop.
    void levelStream(float level);
    // The sound server ended a running recording (server gone, source removed): nothing more is captured. What
    // was captured stays for stopRecording().
    void recordingFailed(const QString& message);

private:
    struct Prepared;

    void appendSamples(quint64 generation, std::vector<float> samples);
    void engineFailed(quint64 generation, const QString& message);
    void dropEngine();

    std::unique_ptr<AudioSystem> system;
    QThreadPool worker;
    ServiceTurns turns;

    std::shared_ptr<AudioInput> audioEngine;
    std::vector<float> audioBuffers;
    bool isCurrentlyRecording = false;
    float smoothedLevel = 0;

    // Blocks carry the number of the recording they belong to, so a late block of an earlier recording is
    // never appended to a later one.
    quint64 recordingGeneration = 0;
    bool isStarting = false;
};
