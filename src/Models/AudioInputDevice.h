#pragma once

#include <QString>

// One microphone of the device list. Its identity is `uid`; "" in the settings means the default input.
struct AudioInputDevice {
    QString uid;
    QString name;

    const QString& id() const { return uid; }
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};
