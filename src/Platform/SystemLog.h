#pragma once

#include <QList>
#include <QString>

#include <functional>

// One argument of a log message. Arguments not marked public are written as "<private>", so journald never
// keeps dictated text or instructions in the clear.
struct LogArg {
    QString text;
    bool isPublic = false;
};
inline LogArg pub(const QString& s) {
    return {s, true};
}
inline LogArg priv(const QString& s) {
    return {s, false};
}

// Unified system logging with a subsystem and a category per logger; entries go to journald.
class SystemLog {
public:
    enum class Level { Debug, Info, Default, Error };

    SystemLog(QString subsystem, QString category);

    // format uses %1, %2, ... for the arguments, in order.
    void log(Level level, const QString& format, const QList<LogArg>& args = {}) const;
    void debug(const QString& f, const QList<LogArg>& a = {}) const { log(Level::Debug, f, a); }
    void info(const QString& f, const QList<LogArg>& a = {}) const { log(Level::Info, f, a); }
    // The "default" level.
    void notice(const QString& f, const QList<LogArg>& a = {}) const { log(Level::Default, f, a); }
    void error(const QString& f, const QList<LogArg>& a = {}) const { log(Level::Error, f, a); }

    struct Entry {
        QString subsystem, category;
        Level level;
        QString message; // with <private> applied
    };
    // Tests capture entries; nullptr restores journald.
    static void setSink(std::function<void(const Entry&)> sink);

    // The message as written: each %N replaced once by argument N (private ones as "<private>"), in one pass,
    // so a "%1" inside an argument stays as it is. A placeholder without an argument stays in the text.
    static QString render(const QString& format, const QList<LogArg>& args);

    const QString& subsystem() const { return subsystemName; }
    const QString& category() const { return categoryName; }

private:
    QString subsystemName;
    QString categoryName;
};
