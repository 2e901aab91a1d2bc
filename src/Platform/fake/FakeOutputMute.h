#pragma once

#include "Platform/OutputMute.h"

#include <QMap>
#include <QStringList>

// An OutputMute for logic tests: outputs and their mute flags are plain data; failures are injected per
// call kind; every write is recorded as "<device>=<0|1>".
class FakeOutputMute : public OutputMute {
public:
    QString defaultDevice = QStringLiteral("spk");
    QMap<QString, bool> muted{{QStringLiteral("spk"), false}};
    int deviceStatus = 0;
    int readStatus = 0;
    int writeStatus = 0;
    QStringList writes;

    int defaultOutputDevice(QString& device) override;
    int muteState(const QString& device, bool& isMuted) override;
    int setMuteState(const QString& device, bool isMuted) override;
};
