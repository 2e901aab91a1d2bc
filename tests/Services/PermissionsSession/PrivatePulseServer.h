#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// A sound server of the test's own with only an output (whose monitor is not a microphone), so the test can add
// inputs and kill it without disturbing the shared test desktop.
class PrivatePulseServer {
public:
    ~PrivatePulseServer() { kill(); }
    QString socket() const { return dir.filePath(QStringLiteral("native")); }
    QString address() const { return QStringLiteral("unix:") + socket(); }

    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session bus, where a second sound server of the same desktop could not take its name.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--load=module-native-protocol-unix socket=") + socket(),
                       QStringLiteral("--load=module-null-sink sink_name=out")});
        if (!process.waitForStarted()) {
            return false;
        }
        for (int i = 0; i < 100 && !QFile::exists(socket()); ++i) {
            QTest::qWait(50);
        }
        return QFile::exists(socket());
    }
    // Plugs in a microphone.
    bool addInputSource() {
        QProcess pactl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                              QStringLiteral("source_name=usbmic")});
        return pactl.waitForFinished() && pactl.exitCode() == 0;
    }
    void kill() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    QTemporaryDir dir;
    QProcess process;
};
