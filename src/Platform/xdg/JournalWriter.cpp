#include "Platform/xdg/JournalWriter.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <array>

int JournalWriter::priority(SystemLog::Level level) {
    switch (level) {
    case SystemLog::Level::Debug:
        return LOG_DEBUG;
    case SystemLog::Level::Info:
        return LOG_INFO;
    case SystemLog::Level::Default:
        return LOG_NOTICE;
    case SystemLog::Level::Error:
        return LOG_ERR;
    }
    return LOG_NOTICE;
}

void JournalWriter::write(const SystemLog::Entry& entry) {
    const std::array<QByteArray, 5> fields = {
        "MESSAGE=" + entry.message.toUtf8(),
        "PRIORITY=" + QByteArray::number(priority(entry.level)),
        QByteArrayLiteral("SYSLOG_IDENTIFIER=quillmic"),
        "SUBSYSTEM=" + entry.subsystem.toUtf8(),
        "CATEGORY=" + entry.category.toUtf8(),
    };
    std::array<iovec, fields.size()> vectors{};
    for (size_t i = 0; i < fields.size(); ++i) {
        vectors[i].iov_base = const_cast<char*>(fields[i].constData());
        vectors[i].iov_len = static_cast<size_t>(fields[i].size());
    }
    // Without a journal (containers, CI) the entry is dropped, as the system log would be unreadable anyway.
    sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}
