#include "App/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

QString LogFile::path() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/Quillmic/Quillmic.log");
}

std::optional<QByteArray> LogFile::formatLine(const QDateTime& time, const QString& message) {
    const QString line = QStringLiteral("[") + time.toUTC().toString(Qt::ISODate) + QStringLiteral("] ") + message +
                         QStringLiteral("\n");
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(line);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return bytes;
}

void LogFile::append(const QString& message) {
    append(path(), QDateTime::currentDateTimeUtc(), message);
}

void LogFile::append(const QString& filePath, const QDateTime& time, const QString& message) {
    const std::optional<QByteArray> bytes = formatLine(time, message);
    if (!bytes) {
        return;
    }
    // Unlike a system log folder, the XDG state folder may not exist yet.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile file(filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(*bytes);
    }
}
