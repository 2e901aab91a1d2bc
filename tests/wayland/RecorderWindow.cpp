#include "RecorderWindow.h"

#include "WaitUntil.h"

#include <QFile>
#include <QTest>

RecorderWindow::RecorderWindow(const QString& folder, const QString& appId, bool terminal)
    : file(folder + QStringLiteral("/") + appId + QStringLiteral(".txt")) {
    QStringList arguments{QStringLiteral("--app-id"), appId};
    if (terminal) {
        arguments.append(QStringLiteral("--terminal"));
    }
    arguments.append(file);
    // A window of the same app earlier in the run leaves its record and its focus mark.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".focused"));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(WAYLAND_RECORDER), arguments);
}

RecorderWindow::~RecorderWindow() {
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
}

bool RecorderWindow::waitForFocus() {
    return waitUntil([this] { return QFile::exists(file + QStringLiteral(".focused")); }, 10000);
}

QString RecorderWindow::received() const {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

bool RecorderWindow::waitForText(const QString& expected, int timeoutMs) {
    return waitUntil([&] { return received() == expected; }, timeoutMs);
}
