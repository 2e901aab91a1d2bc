#pragma once

#include "Models/AudioInputDevice.h"
#include "Platform/AudioSystem.h"

#include <QList>

#include <optional>

// The microphones of the sound server: every source that is not the monitor of an output, has channels, an
// identifier and a name. Plain synchronous calls without state; a server that cannot be reached gives an
// empty list and no device.
class AudioDeviceService {
public:
    static QList<AudioInputDevice> availableInputDevices();
    static std::optional<quint32> deviceID(const QString& uid);

    static QList<AudioInputDevice> availableInputDevices(AudioSystem& system);
    static std::optional<quint32> deviceID(const QString& uid, AudioSystem& system);

    // The rules on one listing of the server's sources, in its order.
    static QList<AudioInputDevice> inputDevices(const std::vector<AudioSource>& sources);
    static std::optional<quint32> deviceID(const QString& uid, const std::vector<AudioSource>& sources);

private:
    static bool hasInput(const AudioSource& source);
};
