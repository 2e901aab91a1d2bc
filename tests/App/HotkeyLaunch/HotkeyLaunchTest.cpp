// The whole application under the test desktop: one second after launch the default shortcut, pressed on the
// X server, reaches the dictation coordinator's press handler.
#include "../../support/TestHome.h"
#include "AppProcess.h"
#include "PrivatePulseServer.h"
#include "Services/L10n.h"
#include "XTestKeyboard.h"

#include <QTest>

class HotkeyLaunchTest : public QObject {
    Q_OBJECT
private slots:
    void defaultShortcutReachesTheCoordinatorOneSecondAfterLaunch() {
        XTestKeyboard keyboard;
        QVERIFY2(keyboard.isOpen(), "needs the test desktop's DISPLAY");
        AppProcess app;
        app.writeSettings(TestHome::trayOnly());
        // A hub that refuses at once: the speech model never loads, so the press handler answers with its
        // "model loading" message, which the dictation trace prints.
        QVERIFY(app.start(QStringLiteral(QUILLMIC_APP_BINARY),
                          {{QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9")},
                           {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillmic.dictation.debug=true")}}));
        QTRY_VERIFY2_WITH_TIMEOUT(app.hasLine(QStringLiteral("[AppDelegate] App launched")),
                                  qPrintable(app.transcript()), 20000);
        QTest::qWait(1000);
        QVERIFY2(app.hasLine(QStringLiteral("[HotkeyManager] Started monitoring with HID event tap")),
                 qPrintable(app.transcript()));

        const QString answer = QStringLiteral("errorMessage: ") + ::tr(QStringLiteral("error.modelLoading"));
        const qsizetype before = app.lines().size();
        QVERIFY(!app.hasLine(answer, before));
        keyboard.pressRecordingShortcut();
        QTRY_VERIFY2_WITH_TIMEOUT(app.hasLine(answer, before), qPrintable(app.transcript()), 5000);
        app.stop();
    }

    // No microphone at launch: the model load waits; a microphone plugged in later is seen by the next poll
    // and the delegate's observer starts the load once.
    void microphoneArrivingLaterStartsTheModelLoad() {
        PrivatePulseServer sound({"module-null-sink sink_name=out"});
        QVERIFY(sound.isRunning());
        AppProcess app;
        app.writeSettings(TestHome::trayOnly());
        QVERIFY(app.start(QStringLiteral(QUILLMIC_APP_BINARY),
                          {{QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9")},
                           {QStringLiteral("PULSE_SERVER"), sound.serverAddress()}}));
        QTRY_VERIFY2_WITH_TIMEOUT(
            app.hasLine(QStringLiteral("[AppDelegate] ⚠️ Skipping model load - microphone permission not granted")),
            qPrintable(app.transcript()), 20000);
        const QString loadLine = QStringLiteral("[TranscriptionService] ");
        const qsizetype before = app.lines().size();
        QVERIFY(!app.hasLine(loadLine));

        bool plugged = false;
        sound.pactl({"load-module", "module-null-source", "source_name=usbmic"}, &plugged);
        QVERIFY(plugged);
        QTRY_VERIFY2_WITH_TIMEOUT(app.hasLine(loadLine, before), qPrintable(app.transcript()), 5000);
        // The hub is unreachable: the load fails, retries once with the smallest model and fails again.
        const QString finalFailure =
            QStringLiteral("[TranscriptionService] ❌ Failed to load model distil-whisper_distil-large-v3_turbo");
        QTRY_VERIFY2_WITH_TIMEOUT(app.hasLine(finalFailure, before), qPrintable(app.transcript()), 10000);
        const QString loadStart = QStringLiteral("[TranscriptionService] ⏳ Loading model: ");
        QCOMPARE(app.lines().filter(loadStart).size(), 2);
        // Later ticks assign the same grant again: the observer drops the repeats, so no further load starts.
        QTest::qWait(3200);
        QCOMPARE(app.lines().filter(loadStart).size(), 2);
        app.stop();
    }
};

QTEST_GUILESS_MAIN(HotkeyLaunchTest)
#include "HotkeyLaunchTest.moc"
