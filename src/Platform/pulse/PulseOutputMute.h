#pragma once

#include "Platform/OutputMute.h"

class PulseConnection;

// Default sink and sink mute of a PulseAudio server. The connection is made on first use and made again
// after the server went away.
class PulseOutputMute : public OutputMute {
public:
    PulseOutputMute();
    ~PulseOutputMute() override;

    int defaultOutputDevice(QString& device) override;
    int muteState(const QString& device, bool& muted) override;
    int setMuteState(const QString& device, bool muted) override;

private:
    int ensureConnected();

    std::unique_ptr<PulseConnection> connection_;
};
