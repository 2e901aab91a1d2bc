#include "Services/AudioCaptureService.h"

#include <stdexcept>

// Capture through the sound server is not wired yet: starting a recording fails with that reason.

AudioCaptureService::AudioCaptureService(QObject* parent) : QObject(parent) {}

AudioCaptureService::~AudioCaptureService() = default;

QCoro::Task<void> AudioCaptureService::startRecording(std::optional<QString>) {
    throw std::runtime_error("Microphone capture is not available in this build");
    co_return;
}

QCoro::Task<AudioData> AudioCaptureService::stopRecording() {
    co_return AudioData{};
}

qsizetype AudioCaptureService::currentSampleCount() const {
    return 0;
}

std::pair<std::vector<float>, qsizetype> AudioCaptureService::snapshot(qsizetype) const {
    return {{}, 0};
}

float AudioCaptureService::recentRMS(qsizetype) const {
    return 0;
}

QList<AudioInputDevice> AudioCaptureService::availableInputDevices() {
    return {};
}
