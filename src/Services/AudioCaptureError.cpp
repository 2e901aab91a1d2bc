#include "Services/AudioCaptureError.h"

AudioCaptureError::AudioCaptureError(Case value) : value_(value), what_(description().toStdString()) {}

QString AudioCaptureError::description() const {
    switch (value_) {
    case Case::alreadyRecording:
        return QStringLiteral("Recording is already in progress");
    case Case::formatError:
        return QStringLiteral("Failed to configure audio format");
    case Case::permissionDenied:
        return QStringLiteral("Microphone permission denied");
    }
    return {};
}
