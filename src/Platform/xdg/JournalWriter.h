#pragma once

#include "Platform/SystemLog.h"

// Writes system-log entries to journald with SYSLOG_IDENTIFIER=quillmic and the fields SUBSYSTEM and CATEGORY.
class JournalWriter {
public:
    static void write(const SystemLog::Entry& entry);
    // The syslog priority journald files the level under.
    static int priority(SystemLog::Level level);
};
