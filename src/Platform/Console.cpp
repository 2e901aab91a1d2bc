#include "Platform/Console.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

QMutex& observerMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString&)>& observerSlot() {
    static std::function<void(const QString&)> observer;
    return observer;
}

void emitLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::function<void(const QString&)> observer;
    {
        QMutexLocker lock(&observerMutex());
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
        observer = observerSlot();
    }
    // Called outside the lock so an observer may print or replace itself.
    if (observer) {
        observer(line);
    }
}

} // namespace

void Console::print(const QString& line) {
    emitLine(stdout, line);
}

void Console::nsLog(const QString& line) {
    emitLine(stderr, line);
}

void Console::setObserver(std::function<void(const QString& line)> observer) {
    QMutexLocker lock(&observerMutex());
    observerSlot() = std::move(observer);
}
