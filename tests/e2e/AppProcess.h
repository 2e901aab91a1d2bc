#pragma once

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// One run of the real quillmic binary in a world of its own: a temporary HOME with its XDG folders, the
// settings written before the start, and every line of its standard output and error collected.
class AppProcess : public QObject {
    Q_OBJECT

public:
    explicit AppProcess(QObject* parent = nullptr);
    ~AppProcess() override;

    QString home() const;
    QString settingsPath() const;
    QString logFilePath() const;

    // Written through the application's own store, so the file has exactly the form the app reads.
    void writeSettings(const QMap<QString, QVariant>& values);
    // Starts the binary with the desktop's DISPLAY, sound server and runtime folder (on the test Wayland session
    // also its compositor and session bus), plus the given extras.
    bool start(const QString& binary, const QMap<QString, QString>& extraEnvironment);
    void stop();

    qint64 pid() const { return process.processId(); }
    bool isRunning() const { return process.state() == QProcess::Running; }
    // Waits for the program to end by itself (the output so far collected); false at the deadline.
    bool waitForExit(int timeoutMs);
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    int exitCode() const { return process.exitCode(); }
    const QStringList& lines() const { return outputLines; }
    // The index of the first line at or after `from` that contains `needle`, or -1.
    qsizetype indexOfLine(const QString& needle, qsizetype from = 0) const;
    bool hasLine(const QString& needle, qsizetype from = 0) const { return indexOfLine(needle, from) >= 0; }
    QStringList logFileLines() const;

    // Everything the app printed, for the report of a failing test.
    QString transcript() const;

private:
    void collect(QProcess::ProcessChannel channel);

    QTemporaryDir root;
    QProcess process;
    QStringList outputLines;
    QByteArray pendingOut;
    QByteArray pendingErr;
};
