#include "Services/AudioDeviceService.h"

QList<AudioInputDevice> AudioDeviceService::availableInputDevices() {
    return availableInputDevices(*AudioSystem::createDefault());
}

std::optional<quint32> AudioDeviceService::deviceID(const QString& uid) {
    return deviceID(uid, *AudioSystem::createDefault());
}

QList<AudioInputDevice> AudioDeviceService::availableInputDevices(AudioSystem& system) {
    return inputDevices(system.sources());
}

std::optional<quint32> AudioDeviceService::deviceID(const QString& uid, AudioSystem& system) {
    return deviceID(uid, system.sources());
}

bool AudioDeviceService::hasInput(const AudioSource& source) {
    return !source.isMonitor && source.channels > 0;
}

QList<AudioInputDevice> AudioDeviceService::inputDevices(const std::vector<AudioSource>& sources) {
    QList<AudioInputDevice> devices;
    for (const AudioSource& source : sources) {
        if (hasInput(source) && !source.name.isEmpty() && !source.description.isEmpty()) {
            devices.append(AudioInputDevice{source.name, source.description});
        }
    }
    return devices;
}

std::optional<quint32> AudioDeviceService::deviceID(const QString& uid, const std::vector<AudioSource>& sources) {
    for (const AudioSource& source : sources) {
        if (hasInput(source) && !source.name.isEmpty() && source.name == uid) {
            return source.index;
        }
    }
    return std::nullopt;
}
