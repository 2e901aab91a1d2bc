// Without a display the program says what is missing in one line and exits with an error, instead of Qt's
// abort and its advice to reinstall; the session is what its sockets say, not its type variable.

#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// No display and no desktop session: only the search path and an empty home.
QProcessEnvironment bareEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    return env;
}

} // namespace

class StartupWithoutDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitsWithTheReason_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("waylandSocket");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no display") << "tty"
                                    << "" << false << ""
                                    << ""
                                    << "DISPLAY is not set";
        QTest::newRow("dead display") << "x11"
                                      << "" << false << ":93"
                                      << ""
                                      << "does not answer";
        QTest::newRow("Wayland without Xwayland") << "wayland"
                                                  << "wayland-93" << true << ""
                                                  << ""
                                                  << "runs no Xwayland";
        // sway started from a console login.
        QTest::newRow("console login's Wayland without Xwayland") << "tty"
                                                                  << "wayland-93" << true << ""
                                                                  << ""
                                                                  << "runs no Xwayland";
        QTest::newRow("user's Qt platform on Wayland") << "wayland"
                                                       << "wayland-93" << true << ""
                                                       << "wayland"
                                                       << "runs no Xwayland";
        QTest::newRow("stray Wayland display") << "wayland"
                                               << "wayland-93" << false << ""
                                               << ""
                                               << "DISPLAY is not set";
    }

    void exitsWithTheReason() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, waylandSocket);
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QString, reason);
        QTemporaryDir home;
        // Only its presence counts: the app leaves before it would speak to a compositor.
        QLocalServer compositor;
        if (waylandSocket) {
            QVERIFY(compositor.listen(home.filePath(waylandDisplay)));
        }
        QProcessEnvironment env = bareEnvironment(home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        if (!waylandDisplay.isEmpty()) {
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        }
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        if (!platform.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUILLMIC_APP_BINARY), {});
        QVERIFY(app.waitForFinished(20000));
        const QString output = QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY2(output.contains(reason), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("Reinstalling")), qPrintable(output));
        // A platform set aside says so in a line of its own before the reason.
        const bool setAside = output.contains(QStringLiteral("QT_QPA_PLATFORM=%1 set aside").arg(platform));
        QCOMPARE(setAside, !platform.isEmpty());
        QCOMPARE(output.trimmed().count(u'\n'), platform.isEmpty() ? 0 : 1);
    }

    // The options are answered without a display or session bus; a misuse is told on standard error only.
    void answersItsOptionsWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("onStandardOutput");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << true;
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--hepl")} << 2 << false;
        QTest::newRow("two options") << QStringList{QStringLiteral("--help"), QStringLiteral("--toggle")} << 2 << false;
    }

    void answersItsOptionsWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(bool, onStandardOutput);
        QTemporaryDir home;
        QProcessEnvironment env = bareEnvironment(home);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUILLMIC_APP_BINARY), arguments);
        QVERIFY(app.waitForFinished(20000));
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        const QString err = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), status);
        const QString& usage = onStandardOutput ? out : err;
        QVERIFY2((onStandardOutput ? err : out).isEmpty(), qPrintable(out + err));
        QVERIFY2(usage.startsWith(QStringLiteral("Usage: quillmic [--toggle | --version | --help]\n")),
                 qPrintable(usage));
        for (const char* option : {"--toggle", "--version", "--help"}) {
            QVERIFY2(usage.contains(QStringLiteral("\n  ") + QLatin1String(option) + u' '), option);
        }
    }
};

QTEST_GUILESS_MAIN(StartupWithoutDisplayTest)
#include "StartupWithoutDisplayTest.moc"
