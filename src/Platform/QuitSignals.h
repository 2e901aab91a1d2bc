#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C, a closed terminal) as an ordinary quit: the handler only
// writes the signal's number to a pipe, and the main thread reads it through a socket notifier, where anything
// may be done. One instance at a time; destroying it gives the signals their default handling back.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // "SIGTERM" and so on.
    static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
};
