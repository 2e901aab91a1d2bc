#include "PrivatePulseServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>

#include <sys/stat.h>

PrivatePulseServer::PrivatePulseServer(const QStringList& modules) {
    // PulseAudio refuses a runtime folder that others may enter.
    ::chmod(dir_.path().toLocal8Bit().constData(), 0700);
    QStringList arguments{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--load=module-native-protocol-unix"};
    for (const QString& module : modules) {
        arguments << "--load=" + module;
    }
    daemon_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", dir_.path());
    environment.insert("HOME", dir_.path());
    environment.remove("PULSE_SERVER");
    // Off the session bus, where a second sound server of the same desktop could not take its name.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    daemon_->setProcessEnvironment(environment);
    daemon_->setStandardOutputFile(dir_.path() + "/pulse.log");
    daemon_->setStandardErrorFile(dir_.path() + "/pulse.log");
    daemon_->start("pulseaudio", arguments);
    if (!daemon_->waitForStarted(5000)) {
        daemon_.reset();
        return;
    }
    // A loaded machine may take a few seconds to bring the modules up.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (QFile::exists(dir_.path() + "/pulse/native")) {
            bool answered = false;
            pactl({"info"}, &answered);
            if (answered) {
                return;
            }
        }
        if (daemon_->state() == QProcess::NotRunning) {
            break;
        }
        QThread::msleep(50);
    }
    kill();
}

PrivatePulseServer::~PrivatePulseServer() {
    kill();
}

void PrivatePulseServer::use() const {
    qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
}

QString PrivatePulseServer::pactl(const QStringList& arguments, bool* ok) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", serverAddress());
    process.setProcessEnvironment(environment);
    process.start("pactl", arguments);
    const bool finished = process.waitForFinished(10000);
    if (ok != nullptr) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool PrivatePulseServer::signal(int number) const {
    return daemon_ != nullptr && daemon_->processId() > 0 && ::kill(pid_t(daemon_->processId()), number) == 0;
}

void PrivatePulseServer::kill() {
    if (daemon_ != nullptr) {
        daemon_->kill();
        daemon_->waitForFinished(5000);
        daemon_.reset();
    }
}
