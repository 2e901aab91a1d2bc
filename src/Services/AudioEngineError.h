#pragma once

#include <QString>

#include <exception>
#include <string>

// The sound server's own error when a recording cannot start (no server, source gone, stream refused),
// thrown by `AudioCaptureService::startRecording`. `code` is the server's error number.
class AudioEngineError : public std::exception {
public:
    AudioEngineError(int code, QString message)
        : code_(code), description_(std::move(message)), what_(description_.toStdString()) {}

    int code() const { return code_; }
    QString description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int code_;
    QString description_;
    std::string what_;
};
