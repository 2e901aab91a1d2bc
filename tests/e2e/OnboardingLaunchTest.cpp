// The real program's first-run window across launches: shown while onboarding was never finished, absent once
// the settings file says it was.

#include "AppProcess.h"
#include "X11WindowProbe.h"

#include "Platform/SettingsStore.h"

#include <QDeadlineTimer>
#include <QTest>

namespace {

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class OnboardingLaunchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondLaunchAfterFinishing() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs the test desktop: run under scripts/with-test-desktop");
        }
        // Model downloads go to a dead loopback port: no model is needed to see the windows.
        const QMap<QString, QString> environment{{QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9")}};
        X11WindowProbe x11;
        QVERIFY(x11.isOpen());
        AppProcess app;
        QVERIFY(app.start(QStringLiteral(QUILLMIC_APP_BINARY), environment));
        QVERIFY2(
            waitUntil([&] { return x11.showsClient(app.pid(), QStringLiteral("Quillmic"), QSize(560, 620)); }, 20000),
            qPrintable(app.transcript()));
        app.stop();

        // What Done stores, through the application's own store.
        app.writeSettings({{QStringLiteral("onboardingCompleted"), true}});
        const qsizetype mark = app.lines().size();
        QVERIFY(app.start(QStringLiteral(QUILLMIC_APP_BINARY), environment));
        // The shortcut starts a second after the launch, well after the window would have been mapped.
        QVERIFY2(
            waitUntil([&] { return app.hasLine(QStringLiteral("[HotkeyManager] Started monitoring"), mark); }, 20000),
            qPrintable(app.transcript()));
        QVERIFY(app.hasLine(QStringLiteral("[AppDelegate] App launched"), mark));
        QVERIFY(!x11.showsClient(app.pid(), QStringLiteral("Quillmic"), QSize(560, 620)));
        QVERIFY(app.isRunning());
        app.stop();
        QCOMPARE(SettingsStore(app.settingsPath()).value(QStringLiteral("onboardingCompleted")), QVariant(true));
    }
};

QTEST_MAIN(OnboardingLaunchTest)
#include "OnboardingLaunchTest.moc"
