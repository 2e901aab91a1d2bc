#include "Services/LaunchAtLoginService.h"
#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

void touch(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LaunchAtLoginServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        // No user manager to talk to: systemctl fails fast and its status is not used.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        SystemLog::setSink([this](const SystemLog::Entry& e) { entries << e; });
    }
    void TearDown() override { SystemLog::setSink(nullptr); }

    QTemporaryDir home;
    QList<SystemLog::Entry> entries;
};

TEST_F(LaunchAtLoginServiceTest, ABuildTreeOnlyClearsLegacyFiles) {
    EXPECT_FALSE(LaunchAtLoginService::runsInstalled());
    touch(LaunchAtLoginService::legacyUnitPath());
    touch(LaunchAtLoginService::legacyItemPath());
    touch(home.filePath("data/Quillmic/models/keep"));
    EXPECT_TRUE(LaunchAtLoginService::isEnabled(false));

    LaunchAtLoginService::apply(true, false);
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::legacyUnitPath()));
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::legacyItemPath()));
    EXPECT_TRUE(QFile::exists(home.filePath("data/Quillmic/models/keep")));
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartEntryPath()));
    EXPECT_FALSE(LaunchAtLoginService::isEnabled(false));
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().category, "LaunchAtLogin");
    EXPECT_EQ(entries.last().level, SystemLog::Level::Default);
    EXPECT_EQ(entries.last().message,
              QString::fromUtf8("Launch at login needs an installed build (dev build) — skipping."));
}

TEST_F(LaunchAtLoginServiceTest, AnInstalledBuildRegistersOnceAndUnregisters) {
    EXPECT_FALSE(LaunchAtLoginService::isEnabled(true));
    LaunchAtLoginService::apply(true, true);
    const QByteArray entry = readFile(LaunchAtLoginService::autostartEntryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    EXPECT_TRUE(LaunchAtLoginService::isEnabled(true));

    // Already on: the entry is not written again.
    touch(LaunchAtLoginService::autostartEntryPath(), entry + "X-Edited=1\n");
    LaunchAtLoginService::apply(true, true);
    EXPECT_TRUE(readFile(LaunchAtLoginService::autostartEntryPath()).endsWith("X-Edited=1\n"));

    LaunchAtLoginService::apply(false, true);
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartEntryPath()));
    EXPECT_FALSE(LaunchAtLoginService::isEnabled(true));
    LaunchAtLoginService::apply(false, true);
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(LaunchAtLoginServiceTest, AnEntrySwitchedOffByTheDesktopReadsOff) {
    for (const QByteArray& off : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        touch(LaunchAtLoginService::autostartEntryPath(), "[Desktop Entry]\nExec=quillmic\n" + off + "\n");
        EXPECT_FALSE(LaunchAtLoginService::isEnabled(true)) << off.constData();
        // Turning it on replaces the switched-off entry.
        LaunchAtLoginService::apply(true, true);
        EXPECT_TRUE(LaunchAtLoginService::isEnabled(true));
    }
}

TEST_F(LaunchAtLoginServiceTest, OnlyTheEntrysOwnKeysSwitchItOff) {
    // Keys of an action group are not the entry's; blanks around "=" are allowed.
    touch(LaunchAtLoginService::autostartEntryPath(),
          "[Desktop Entry]\nExec=quillmic\n[Desktop Action quiet]\nHidden=true\n");
    EXPECT_TRUE(LaunchAtLoginService::isEnabled(true));
    touch(LaunchAtLoginService::autostartEntryPath(), "[Desktop Entry]\nExec=quillmic\nHidden = true\n");
    EXPECT_FALSE(LaunchAtLoginService::isEnabled(true));
    // A file that is no desktop entry starts nothing: it reads off, and turning it on replaces it.
    touch(LaunchAtLoginService::autostartEntryPath(), "Exec=quillmic\n");
    EXPECT_FALSE(LaunchAtLoginService::isEnabled(true));
    LaunchAtLoginService::apply(true, true);
    EXPECT_TRUE(readFile(LaunchAtLoginService::autostartEntryPath()).startsWith("[Desktop Entry]\n"));
}

// desktop-file-validate's verdict on an entry file; empty when it passes.
QString validation(const QString& path) {
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validate.waitForFinished(10000)) {
        return QStringLiteral("desktop-file-validate did not run (scripts/setup installs desktop-file-utils)");
    }
    const QString output = QString::fromUtf8(validate.readAll()).trimmed();
    return validate.exitCode() == 0 && output.isEmpty()
               ? QString()
               : output + QStringLiteral(" (exit %1)").arg(validate.exitCode());
}

TEST_F(LaunchAtLoginServiceTest, TheAutostartEntryIsValidAndStartsThisBinary) {
    LaunchAtLoginService::apply(true, true);
    const QString path = LaunchAtLoginService::autostartEntryPath();
    EXPECT_EQ(path, home.filePath("config/autostart/quillmic.desktop"));
    EXPECT_EQ(validation(path), QString());
    EXPECT_TRUE(readFile(path).contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    EXPECT_TRUE(readFile(path).contains("\nTryExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));

    // A path with blanks and the characters Exec quoting escapes.
    const QString odd = home.filePath("odd.desktop");
    touch(odd, LaunchAtLoginService::autostartEntry("/opt/My Apps/quill$mic `x` \"100%\"/quillmic"));
    EXPECT_EQ(validation(odd), QString());
}

TEST_F(LaunchAtLoginServiceTest, TheFirstChangeInTheBackgroundRemovesTheLegacyUnit) {
    EXPECT_EQ(LaunchAtLoginService::legacyUnitPath(), home.filePath("config/systemd/user/quillmic.service"));
    touch(LaunchAtLoginService::legacyUnitPath(), "[Unit]\nDescription=Quillmic\n");
    touch(LaunchAtLoginService::legacyItemPath());
    LaunchAtLoginService::setEnabled(false);
    QDeadlineTimer deadline(20000);
    while ((QFile::exists(LaunchAtLoginService::legacyUnitPath()) ||
            QFile::exists(LaunchAtLoginService::legacyItemPath())) &&
           !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::legacyUnitPath()));
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::legacyItemPath()));
}

TEST_F(LaunchAtLoginServiceTest, ChangesMadeBackToBackEndAsTheLastOneSaid) {
    // Run at once, a quick on-then-off left the entry behind most of the time.
    const QString path = LaunchAtLoginService::autostartEntryPath();
    for (int round = 0; round < 50; ++round) {
        const bool last = round % 2 == 0;
        LaunchAtLoginService::setEnabled(!last, true);
        LaunchAtLoginService::setEnabled(last, true);
        LaunchAtLoginService::waitForPendingChanges();
        ASSERT_EQ(QFile::exists(path), last) << "round " << round;
        ASSERT_EQ(LaunchAtLoginService::isEnabled(true), last) << "round " << round;
    }
}

TEST(LaunchAtLoginBuildTree, IsWhereverACMakeCacheLiesAbove) {
    QTemporaryDir root;
    touch(root.filePath("build/CMakeCache.txt"));
    touch(root.filePath("build/src/quillmic"));
    touch(root.filePath("staged/usr/bin/quillmic"));
    // Deep below the cache, the test binaries' place.
    EXPECT_TRUE(LaunchAtLoginService::inBuildTree(root.filePath("build/src/quillmic")));
    EXPECT_TRUE(LaunchAtLoginService::inBuildTree(root.filePath("build/tests/a/b/test")));
    // Beside it, not under it: the binary of an install into a folder next to the build tree.
    EXPECT_FALSE(LaunchAtLoginService::inBuildTree(root.filePath("staged/usr/bin/quillmic")));
    EXPECT_FALSE(LaunchAtLoginService::inBuildTree(QStringLiteral("/usr/bin/quillmic")));
}

TEST(LaunchAtLoginExec, QuotesThePath) {
    EXPECT_EQ(LaunchAtLoginService::quotedExec("/usr/bin/quillmic"), "\"/usr/bin/quillmic\"");
    EXPECT_EQ(LaunchAtLoginService::quotedExec("/opt/My Apps/$x`y\"z\\w 100%"),
              "\"/opt/My Apps/\\$x\\`y\\\"z\\\\w 100%%\"");
    EXPECT_TRUE(LaunchAtLoginService::autostartEntry("/a\\b").contains("Exec=\"/a\\\\\\\\b\"\n"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
