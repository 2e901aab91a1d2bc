#pragma once

#include <QString>

#include <exception>
#include <string>

// The capture service's own failures, thrown by `AudioCaptureService::startRecording`.
class AudioCaptureError : public std::exception {
public:
    enum class Case { alreadyRecording, formatError, permissionDenied };

    explicit AudioCaptureError(Case value);

    Case value() const { return value_; }
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    static AudioCaptureError alreadyRecording() { return AudioCaptureError(Case::alreadyRecording); }
    static AudioCaptureError formatError() { return AudioCaptureError(Case::formatError); }
    static AudioCaptureError permissionDenied() { return AudioCaptureError(Case::permissionDenied); }

private:
    Case value_;
    std::string what_;
};
