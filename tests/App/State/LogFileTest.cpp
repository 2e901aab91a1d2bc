#include "App/LogFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LogFile, LineFormatInUtc) {
    const QDateTime utc(QDate(2026, 3, 4), QTime(9, 5, 7, 640), Qt::UTC);
    EXPECT_EQ(LogFile::formatLine(utc, "[AppDelegate] initializeServices() called"),
              QByteArray("[2026-03-04T09:05:07Z] [AppDelegate] initializeServices() called\n"));
    // The same instant given in another zone is written in UTC.
    const QDateTime berlin = utc.toTimeZone(QTimeZone("Europe/Berlin"));
    EXPECT_EQ(LogFile::formatLine(berlin, "x"), QByteArray("[2026-03-04T09:05:07Z] x\n"));
    EXPECT_EQ(LogFile::formatLine(utc, QString::fromUtf8("🚀 Starting")),
              QByteArray("[2026-03-04T09:05:07Z] \xF0\x9F\x9A\x80 Starting\n"));
    // A lone surrogate cannot be encoded without loss: nothing is written.
    EXPECT_EQ(LogFile::formatLine(utc, QString(QChar(0xD800))), std::nullopt);
}

TEST(LogFile, AppendsAndKeepsEarlierLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state/Quillmic/Quillmic.log");
    const QDateTime t(QDate(2026, 12, 15), QTime(9, 5, 7), Qt::UTC);
    LogFile::append(path, t, "first");
    LogFile::append(path, t.addSecs(1), "second");
    LogFile::append(path, t, QString(QChar(0xDC00)));
    EXPECT_EQ(readFile(path), QByteArray("[2026-12-15T09:05:07Z] first\n[2026-12-15T09:05:08Z] second\n"));
}

TEST(LogFile, PathFollowsXdgStateHome) {
    qputenv("XDG_STATE_HOME", "/tmp/state");
    EXPECT_EQ(LogFile::path(), QStringLiteral("/tmp/state/Quillmic/Quillmic.log"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(LogFile::path(), QDir::homePath() + "/.local/state/Quillmic/Quillmic.log");
}

TEST(LogFile, WriteErrorsAreIgnored) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder cannot be made under a plain file.
    LogFile::append(dir.filePath("file/Quillmic/Quillmic.log"), QDateTime::currentDateTimeUtc(), "lost");
    EXPECT_FALSE(QFile::exists(dir.filePath("file/Quillmic/Quillmic.log")));
}

} // namespace
