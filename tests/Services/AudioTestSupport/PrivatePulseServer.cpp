#include "PrivatePulseServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/stat.h>

PrivatePulseServer::PrivatePulseServer(const QStringList& modules) {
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
    for (int i = 0; i < 100; ++i) {
        if (QFile::exists(dir_.path() + "/pulse/native") && pactl({"info"}).contains("Server Name")) {
            return;
        }
        QThread::msleep(50);
    }
}

PrivatePulseServer::~PrivatePulseServer() {
    kill();
}

void PrivatePulseServer::use() const {
    qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
}

QString PrivatePulseServer::pactl(const QStringList& arguments) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", serverAddress());
    process.setProcessEnvironment(environment);
    process.start("pactl", arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

void PrivatePulseServer::kill() {
    if (daemon_ != nullptr) {
        daemon_->kill();
        daemon_->waitForFinished(5000);
        daemon_.reset();
    }
}
