#pragma once

#include <QString>

#include <stdexcept>

// The speech service's own errors; what() is the description shown to the user.
class TranscriptionError : public std::runtime_error {
public:
    enum class Kind { transcriptionFailed, modelNotLoaded, audioTooShort };

    static TranscriptionError transcriptionFailed(const QString& message) {
        return {Kind::transcriptionFailed, QStringLiteral("Transcription failed: ") + message};
    }
    static TranscriptionError modelNotLoaded() {
        return {Kind::modelNotLoaded, QStringLiteral("Whisper model is not loaded")};
    }
    static TranscriptionError audioTooShort() {
        return {Kind::audioTooShort, QStringLiteral("Audio is too short to transcribe")};
    }

    Kind kind() const { return kindValue; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    TranscriptionError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), kindValue(kind) {}
    Kind kindValue;
};
