#include "Platform/SystemLog.h"

#include "Platform/xdg/JournalWriter.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& sinkMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<void(const SystemLog::Entry&)>& sinkSlot() {
    static std::function<void(const SystemLog::Entry&)> sink;
    return sink;
}

} // namespace

SystemLog::SystemLog(QString subsystem, QString category)
    : subsystemName(std::move(subsystem)), categoryName(std::move(category)) {}

QString SystemLog::render(const QString& format, const QList<LogArg>& args) {
    QString out;
    out.reserve(format.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            int number = 0;
            while (j < format.size() && format.at(j).isDigit() && number < 1000) {
                number = number * 10 + format.at(j).digitValue();
                ++j;
            }
            if (number >= 1 && number <= args.size()) {
                const LogArg& arg = args.at(number - 1);
                out += arg.isPublic ? arg.text : QStringLiteral("<private>");
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void SystemLog::log(Level level, const QString& format, const QList<LogArg>& args) const {
    const Entry entry{subsystemName, categoryName, level, render(format, args)};
    std::function<void(const Entry&)> sink;
    {
        QMutexLocker lock(&sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(entry);
    } else {
        JournalWriter::write(entry);
    }
}

void SystemLog::setSink(std::function<void(const Entry&)> sink) {
    QMutexLocker lock(&sinkMutex());
    sinkSlot() = std::move(sink);
}
