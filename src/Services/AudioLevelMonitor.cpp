#include "Services/AudioLevelMonitor.h"

#include "Services/AudioDeviceService.h"
#include "Services/AudioLevelSmoothing.h"

#include <QMetaObject>

AudioLevelMonitor::AudioLevelMonitor(std::unique_ptr<AudioSystem> system, QObject* parent)
    : QObject(parent), system(std::move(system)) {}

AudioLevelMonitor::~AudioLevelMonitor() {
    if (engine != nullptr) {
        engine->removeTap();
        engine->stop();
    }
}

void AudioLevelMonitor::start(const QString& deviceUID) {
    stop();
    auto candidate = system->createInput();
    if (!deviceUID.isEmpty() && AudioDeviceService::deviceID(deviceUID, *system)) {
        candidate->setDevice(deviceUID);
    }
    AudioInput::Format format = candidate->inputFormat();
    if (format.channels == 0 || format.sampleRate <= 0) {
        return;
    }
    const quint64 generation = ++engineGeneration;
    candidate->installTap(tapBufferFrames, std::nullopt, [this, generation](std::vector<float>&& firstChannel) {
        if (firstChannel.empty()) {
            return;
        }
        float rms = AudioLevelSmoothing::rms(firstChannel.data(), firstChannel.size());
        float target = AudioLevelSmoothing::levelForRms(rms);
        QMetaObject::invokeMethod(
            this, [this, generation, target] { applyTarget(generation, target); }, Qt::QueuedConnection);
    });
    auto failed = candidate->start([this, generation](const AudioInput::Error&) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == engineGeneration) {
                    stop();
                }
            },
            Qt::QueuedConnection);
    });
    if (failed) {
        engine.reset();
        setRunning(false);
        return;
    }
    engine = std::move(candidate);
    setRunning(true);
}

void AudioLevelMonitor::stop() {
    ++engineGeneration;
    if (engine != nullptr) {
        engine->removeTap();
        engine->stop();
    }
    engine.reset();
    setRunning(false);
    setLevel(0);
}

void AudioLevelMonitor::applyTarget(quint64 generation, float target) {
    if (generation != engineGeneration) {
        return;
    }
    setLevel(AudioLevelSmoothing::monitorStep(levelValue, static_cast<double>(target)));
}

void AudioLevelMonitor::setLevel(double value) {
    levelValue = value;
    Q_EMIT levelChanged(value);
}

void AudioLevelMonitor::setRunning(bool value) {
    runningValue = value;
    Q_EMIT runningChanged(value);
}
