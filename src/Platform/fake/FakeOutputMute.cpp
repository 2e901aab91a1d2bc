#include "Platform/fake/FakeOutputMute.h"

int FakeOutputMute::defaultOutputDevice(QString& device) {
    if (deviceStatus != 0) {
        return deviceStatus;
    }
    device = defaultDevice;
    return 0;
}

int FakeOutputMute::muteState(const QString& device, bool& isMuted) {
    if (readStatus != 0) {
        return readStatus;
    }
    isMuted = muted.value(device);
    return 0;
}

int FakeOutputMute::setMuteState(const QString& device, bool isMuted) {
    if (writeStatus != 0) {
        return writeStatus;
    }
    writes.append(device + (isMuted ? QStringLiteral("=1") : QStringLiteral("=0")));
    muted[device] = isMuted;
    return 0;
}
