#pragma once

#include "Platform/AudioSystem.h"

#include <QObject>
#include <QString>

#include <memory>

// The live input meter of the Audio tab: meters one source at its own rate and layout, without recording,
// one value per 1024-frame buffer of the first channel. Main thread only; start and stop never fail.
class AudioLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    explicit AudioLevelMonitor(std::unique_ptr<AudioSystem> system = AudioSystem::createDefault(),
                               QObject* parent = nullptr);
    ~AudioLevelMonitor() override;

    double level() const { return levelValue; }
    bool running() const { return runningValue; }

    // "" or an identifier of no present device meters the default input.
    void start(const QString& deviceUID);
    void stop();

    static constexpr int tapBufferFrames = 1024;

Q_SIGNALS:
    void levelChanged(double level);
    void runningChanged(bool running);

private:
    void setLevel(double value);
    void setRunning(bool value);
    void applyTarget(quint64 generation, float target);

    std::unique_ptr<AudioSystem> system;
    double levelValue = 0;
    bool runningValue = false;
    std::unique_ptr<AudioInput> engine;
    // Values of an engine that was stopped meanwhile are not applied.
    quint64 engineGeneration = 0;
};
