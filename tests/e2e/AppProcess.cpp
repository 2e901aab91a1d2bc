#include "AppProcess.h"

#include "Platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>

AppProcess::AppProcess(QObject* parent) : QObject(parent) {
    for (const char* folder : {"home", "config", "data", "state", "cache"}) {
        QDir(root.path()).mkpath(QString::fromLatin1(folder));
    }
    connect(&process, &QProcess::readyReadStandardOutput, this, [this] { collect(QProcess::StandardOutput); });
    connect(&process, &QProcess::readyReadStandardError, this, [this] { collect(QProcess::StandardError); });
}

AppProcess::~AppProcess() {
    stop();
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "quillmic output:\n" << transcript();
        qWarning().noquote() << "log file:\n" << logFileLines().join(u'\n');
    }
}

QString AppProcess::home() const {
    return root.filePath(QStringLiteral("home"));
}

QString AppProcess::settingsPath() const {
    return root.filePath(QStringLiteral("config/Quillmic/settings.json"));
}

QString AppProcess::logFilePath() const {
    return root.filePath(QStringLiteral("state/Quillmic/Quillmic.log"));
}

void AppProcess::writeSettings(const QMap<QString, QVariant>& values) {
    SettingsStore store(settingsPath());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        store.setValue(it.key(), it.value());
    }
}

bool AppProcess::start(const QString& binary, const QMap<QString, QString>& extraEnvironment) {
    QProcessEnvironment env;
    const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PATH", "DISPLAY", "PULSE_SERVER", "XDG_RUNTIME_DIR", "LANG", "LC_ALL"}) {
        const QString key = QString::fromLatin1(name);
        if (parent.contains(key)) {
            env.insert(key, parent.value(key));
        }
    }
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    if (parent.value(QStringLiteral("XDG_SESSION_TYPE")) == u"wayland") {
        // The test Wayland session's own compositor and bus; the app picks its platform itself there.
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"}) {
            env.insert(QString::fromLatin1(name), parent.value(QString::fromLatin1(name)));
        }
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home());
    process.start(binary, {});
    return process.waitForStarted(10000);
}

void AppProcess::stop() {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    collect(QProcess::StandardOutput);
    collect(QProcess::StandardError);
}

bool AppProcess::waitForExit(int timeoutMs) {
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    collect(QProcess::StandardOutput);
    collect(QProcess::StandardError);
    return ended;
}

void AppProcess::collect(QProcess::ProcessChannel channel) {
    QByteArray& pending = channel == QProcess::StandardOutput ? pendingOut : pendingErr;
    process.setReadChannel(channel);
    pending += process.readAll();
    qsizetype newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
        outputLines.append(QString::fromUtf8(pending.left(newline)));
        pending.remove(0, newline + 1);
    }
}

qsizetype AppProcess::indexOfLine(const QString& needle, qsizetype from) const {
    for (qsizetype i = std::max<qsizetype>(from, 0); i < outputLines.size(); ++i) {
        if (outputLines.at(i).contains(needle)) {
            return i;
        }
    }
    return -1;
}

QStringList AppProcess::logFileLines() const {
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QString AppProcess::transcript() const {
    return outputLines.join(u'\n');
}
