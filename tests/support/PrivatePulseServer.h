#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A PulseAudio daemon of the test's own (own runtime folder and socket), for tests that kill or stop the server,
// plug in devices or change its defaults without disturbing the shared test desktop. `use()` points this
// process's libpulse clients at it.
class PrivatePulseServer {
public:
    // `modules`: "--load" arguments besides the native protocol, e.g. "module-null-sink sink_name=a". Returns
    // once the server answers, or gave up (isRunning() then tells).
    explicit PrivatePulseServer(const QStringList& modules);
    ~PrivatePulseServer();

    bool isRunning() const { return daemon_ != nullptr; }
    QString runtimeDir() const { return dir_.path(); }
    QString serverAddress() const { return "unix:" + dir_.path() + "/pulse/native"; }
    void use() const;
    // Runs pactl against this server; returns its standard output, trimmed. `ok`: whether pactl succeeded.
    QString pactl(const QStringList& arguments, bool* ok = nullptr) const;
    // Sends a signal to the daemon (SIGSTOP hangs it as a stuck server would); false when it is not running.
    bool signal(int number) const;
    // Ends the daemon at once, as a crash would, also while it is stopped.
    void kill();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
};
