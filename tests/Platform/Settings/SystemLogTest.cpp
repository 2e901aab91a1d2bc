#include "Platform/SystemLog.h"
#include "Platform/xdg/JournalWriter.h"

#include <syslog.h>

#include <gtest/gtest.h>

namespace {

TEST(SystemLog, PrivateArgumentsAreHiddenAndPlaceholdersFilledOnce) {
    struct Case {
        QString format;
        QList<LogArg> args;
        QString expected;
    };
    const QList<Case> cases = {
        {"Typed %1 characters: %2", {pub("12"), priv("secret text")}, "Typed 12 characters: <private>"},
        {"%2 before %1", {pub("a"), pub("b")}, "b before a"},
        {"An argument %1 stays", {pub("with %2 inside"), pub("X")}, "An argument with %2 inside stays"},
        {"Missing %1 and %3", {pub("one")}, "Missing one and %3"},
        {"100% sure, %", {}, "100% sure, %"},
        {"Ten args %10",
         {pub("1"), pub("2"), pub("3"), pub("4"), pub("5"), pub("6"), pub("7"), pub("8"), pub("9"), pub("ten")},
         "Ten args ten"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemLog::render(c.format, c.args), c.expected) << c.format.toStdString();
    }
}

TEST(SystemLog, EntriesCarrySubsystemCategoryAndLevel) {
    QList<SystemLog::Entry> entries;
    SystemLog::setSink([&](const SystemLog::Entry& e) { entries << e; });
    const SystemLog log("tech.zembo.app", "Coordinator");
    log.info("Current state: %1", {pub("Ready")});
    log.error("Failed: %1", {priv("dictated")});
    log.notice("plain");
    log.debug("quiet");
    SystemLog::setSink(nullptr);

    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].subsystem, "tech.zembo.app");
    EXPECT_EQ(entries[0].category, "Coordinator");
    EXPECT_EQ(entries[0].level, SystemLog::Level::Info);
    EXPECT_EQ(entries[0].message, "Current state: Ready");
    EXPECT_EQ(entries[1].level, SystemLog::Level::Error);
    EXPECT_EQ(entries[1].message, "Failed: <private>");
    EXPECT_EQ(entries[2].level, SystemLog::Level::Default);
    EXPECT_EQ(entries[3].level, SystemLog::Level::Debug);
}

TEST(SystemLog, LevelsMapToSyslogPriorities) {
    EXPECT_EQ(JournalWriter::priority(SystemLog::Level::Debug), LOG_DEBUG);
    EXPECT_EQ(JournalWriter::priority(SystemLog::Level::Info), LOG_INFO);
    EXPECT_EQ(JournalWriter::priority(SystemLog::Level::Default), LOG_NOTICE);
    EXPECT_EQ(JournalWriter::priority(SystemLog::Level::Error), LOG_ERR);
}

TEST(SystemLog, WritingWithoutAJournalDoesNotFail) {
    // No journald in CI containers: the entry is dropped quietly (nothing on stderr, no abort), and the process
    // goes on logging.
    testing::internal::CaptureStderr();
    JournalWriter::write({"tech.zembo.app", "Test", SystemLog::Level::Error, "no journal here"});
    SystemLog("tech.zembo.app", "Test").error("no journal here either");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    QList<SystemLog::Entry> after;
    SystemLog::setSink([&](const SystemLog::Entry& e) { after << e; });
    SystemLog("tech.zembo.app", "Test").notice("still logging");
    SystemLog::setSink(nullptr);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].message, "still logging");
}

} // namespace
