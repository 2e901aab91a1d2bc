#pragma once

#include <QFile>
#include <QString>

// Changes one byte of a safetensors header in place, keeping the file's size: the first tensor's offsets list
// opens with a brace, so the loader finds the header malformed while the size still matches the listing's.
inline bool damageSafetensorsHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    const QByteArray head = file.read(4096);
    const QByteArray key = "\"data_offsets\":[";
    const qsizetype at = head.indexOf(key);
    return at > 0 && file.seek(at + key.size() - 1) && file.write("{", 1) == 1;
}
