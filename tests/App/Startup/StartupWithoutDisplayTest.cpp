// Without a display the program says what is missing in one line and exits with an error, instead of Qt's
// abort and its advice to reinstall.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class StartupWithoutDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitsWithTheReason_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no display") << "tty"
                                    << ""
                                    << ""
                                    << "DISPLAY is not set";
        QTest::newRow("dead display") << "x11"
                                      << ""
                                      << ":93"
                                      << "does not answer";
        QTest::newRow("Wayland without Xwayland") << "wayland"
                                                  << "wayland-93"
                                                  << ""
                                                  << "runs no Xwayland";
    }

    void exitsWithTheReason() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, display);
        QFETCH(QString, reason);
        QTemporaryDir home;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        if (!waylandDisplay.isEmpty()) {
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        }
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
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
        QCOMPARE(output.trimmed().count(u'\n'), 0);
    }
};

QTEST_GUILESS_MAIN(StartupWithoutDisplayTest)
#include "StartupWithoutDisplayTest.moc"
