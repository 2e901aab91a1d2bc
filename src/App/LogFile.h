#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The plain-text log: one "[YYYY-MM-DDTHH:MM:SSZ] message" line per message, appended, never rotated.
class LogFile {
public:
    LogFile() = delete;

    // $XDG_STATE_HOME/Quillmic/Quillmic.log, or ~/.local/state/Quillmic/Quillmic.log.
    static QString path();
    // The line's bytes in UTF-8; nothing when the message cannot be encoded without loss.
    static std::optional<QByteArray> formatLine(const QDateTime& time, const QString& message);
    // Appends one line stamped now; creates the folder and the file when missing; every error is ignored.
    static void append(const QString& message);
    static void append(const QString& filePath, const QDateTime& time, const QString& message);
};
