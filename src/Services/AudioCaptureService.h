#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

// One finished recording: 32-bit float mono samples at sampleRate (16000).
struct AudioData {
    std::vector<float> samples;
    int sampleRate = 16000;
};

// One audio input device: uid is its identity; an empty uid in the settings means the system default input.
struct AudioInputDevice {
    QString uid;
    QString name;
    bool operator==(const AudioInputDevice&) const = default;
};

// Microphone capture at 16 kHz mono with a smoothed level.
class AudioCaptureService : public QObject {
    Q_OBJECT
public:
    explicit AudioCaptureService(QObject* parent = nullptr);
    ~AudioCaptureService() override;

    QCoro::Task<void> startRecording(std::optional<QString> preferredDeviceUID);
    QCoro::Task<AudioData> stopRecording();
    qsizetype currentSampleCount() const;
    std::pair<std::vector<float>, qsizetype> snapshot(qsizetype fromIndex) const;
    float recentRMS(qsizetype sampleCount) const;
    static QList<AudioInputDevice> availableInputDevices();

Q_SIGNALS:
    // Smoothed levels 0 to 1 while recording, for one consumer.
    void levelStream(float level);
};
