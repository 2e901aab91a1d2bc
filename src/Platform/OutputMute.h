#pragma once

#include <QString>

#include <memory>

// The mute control of the sound server's outputs. Every call returns 0 or the server's error number.
// Thread safety: one thread at a time.
class OutputMute {
public:
    // The error number of a request about an output that does not exist.
    static constexpr int noSuchOutput = 5;

    virtual ~OutputMute() = default;
    // The name of the current default output.
    virtual int defaultOutputDevice(QString& device) = 0;
    virtual int muteState(const QString& device, bool& muted) = 0;
    virtual int setMuteState(const QString& device, bool muted) = 0;

    static std::unique_ptr<OutputMute> createDefault();
};
