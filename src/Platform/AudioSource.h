#pragma once

#include <QString>

// One capture source of the sound server as the server reports it.
struct AudioSource {
    quint32 index = 0;   // the server's id of the source
    QString name;        // stable identifier, e.g. "alsa_input.usb-…"
    QString description; // the name people see
    int channels = 0;
    bool isMonitor = false; // the monitor of an output, not a microphone
};
