#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures of `AudioMuteService`; each carries the sound server's error number of the failing call.
class AudioMuteError : public std::exception {
public:
    enum class Case { failedToGetDevice, failedToGetMuteState, failedToSetMuteState };

    AudioMuteError(Case value, qint32 status);

    Case value() const { return value_; }
    qint32 status() const { return status_; }
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    static AudioMuteError failedToGetDevice(qint32 status) { return {Case::failedToGetDevice, status}; }
    static AudioMuteError failedToGetMuteState(qint32 status) { return {Case::failedToGetMuteState, status}; }
    static AudioMuteError failedToSetMuteState(qint32 status) { return {Case::failedToSetMuteState, status}; }

private:
    Case value_;
    qint32 status_;
    std::string what_;
};
