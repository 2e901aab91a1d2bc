// Reading the installed desktop entries and resolving a window's identity against them.

#include "Platform/xdg/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void write(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
}

} // namespace

class DesktopEntriesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void earlierFoldersShadowLaterOnes() {
        QTemporaryDir dir;
        write(dir.filePath("user/a.desktop"), "[Desktop Entry]\nStartupWMClass=Mine\n");
        write(dir.filePath("system/a.desktop"), "[Desktop Entry]\nStartupWMClass=Theirs\n");
        write(dir.filePath("system/kde/b.desktop"), "# comment\n[Desktop Entry]\nCategories=Qt;TerminalEmulator;\n"
                                                    "[Desktop Action new]\nStartupWMClass=Ignored\n");
        write(dir.filePath("system/broken.desktop"), "not an entry at all\n");
        // Deleted by the user: neither it nor the system's entry below it is installed.
        write(dir.filePath("user/c.desktop"), "[Desktop Entry]\nHidden=true\n");
        write(dir.filePath("system/c.desktop"), "[Desktop Entry]\nStartupWMClass=Gone\n");
        const auto entries = DesktopEntries::read({dir.filePath("user"), dir.filePath("system")});
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].id, "a");
        QCOMPARE(entries[0].startupWMClass, "Mine");
        QCOMPARE(entries[1].id, "kde-b");
        QCOMPARE(entries[1].startupWMClass, QString());
        QCOMPARE(entries[1].categories, (QStringList{"Qt", "TerminalEmulator"}));
    }

    void startupClassBeatsAnIdMatch() {
        const QList<DesktopEntries::Entry> entries = {{"firefox", {}, {}}, {"org.mozilla.firefox", "firefox", {}}};
        const RunningApplication app = DesktopEntries::resolve({std::nullopt, "Navigator", "firefox"}, entries);
        QCOMPARE(app.bundleIdentifier, QStringLiteral("org.mozilla.firefox"));
        QVERIFY(!app.isTerminal);
    }

    void terminalsByEntryOrByClass() {
        const QList<DesktopEntries::Entry> entries = {{"org.gnome.Terminal", {}, {"GNOME", "TerminalEmulator"}}};
        QVERIFY(DesktopEntries::resolve({QStringLiteral("org.gnome.Terminal"), {}, {}}, entries).isTerminal);
        QVERIFY(DesktopEntries::resolve({std::nullopt, "kitty", "kitty"}, {}).isTerminal);
        QVERIFY(DesktopEntries::resolve({std::nullopt, "xterm", "XTerm"}, {}).isTerminal);
        QVERIFY(!DesktopEntries::resolve({std::nullopt, "gedit", "Gedit"}, {}).isTerminal);
    }
};

QTEST_GUILESS_MAIN(DesktopEntriesTest)
#include "DesktopEntriesTest.moc"
