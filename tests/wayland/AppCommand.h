#pragma once

// The app's binary started as a command (`--toggle`, a second start) in the test's own environment, as a key the
// user bound or a launcher would start it. For tests that define QUILLMIC_APP_BINARY.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

// Its exit code (-1 when it hung or crashed), and what it printed.
[[maybe_unused]] int runCommand(const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUILLMIC_APP_BINARY), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAll());
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace
