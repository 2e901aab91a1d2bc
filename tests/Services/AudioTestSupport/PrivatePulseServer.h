#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A PulseAudio daemon of the test's own (own runtime folder and socket), for tests that kill the server or
// change its defaults. `use()` points this process's libpulse clients at it.
class PrivatePulseServer {
public:
    // `modules`: extra "--load" arguments, e.g. "module-null-sink sink_name=a".
    explicit PrivatePulseServer(const QStringList& modules);
    ~PrivatePulseServer();

    bool isRunning() const { return daemon_ != nullptr; }
    QString runtimeDir() const { return dir_.path(); }
    QString serverAddress() const { return "unix:" + dir_.path() + "/pulse/native"; }
    void use() const;
    // Runs pactl against this server; returns its standard output, trimmed.
    QString pactl(const QStringList& arguments) const;
    // Ends the daemon at once, as a crash would.
    void kill();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
};
