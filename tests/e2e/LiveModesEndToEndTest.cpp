// The live modes with the real program: text reaches the window while the microphone still records.

#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "TargetWindow.h"
#include "XTestKeyboard.h"

#include <QObject>
#include <QTest>

class LiveModesEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void handsFreeTypesEachSegmentWhileRecording();
    void alwaysTypesBeforeTheStop();

private:
    void launchLive(AppProcess& app, const QString& mode, bool& ok);
    // The second press, and the wait until the stop has typed what remained.
    void stop(AppProcess& app, XTestKeyboard& keyboard, bool& ok);

    DictationRig rig;
};

void LiveModesEndToEndTest::initTestCase() {
    if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    QString failure;
    QVERIFY2(rig.prepare(&failure), qPrintable(failure));
}

void LiveModesEndToEndTest::launchLive(AppProcess& app, const QString& mode, bool& ok) {
    ok = false;
    QString failure;
    QVERIFY2(rig.launch(app, {{QStringLiteral("streamingMode"), mode}}, &failure), qPrintable(failure));
    ok = true;
}

void LiveModesEndToEndTest::stop(AppProcess& app, XTestKeyboard& keyboard, bool& ok) {
    ok = false;
    const qsizetype mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("state: Ready"), mark); }, 30000),
             qPrintable(app.transcript()));
    // The app has typed before it turns ready; this lets the key events already queued for the window in.
    QTest::qWait(200);
    ok = true;
}

void LiveModesEndToEndTest::handsFreeTypesEachSegmentWhileRecording() {
    AppProcess app;
    bool ok = false;
    launchLive(app, QStringLiteral("handsFree"), ok);
    QVERIFY(ok);
    TargetWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    QVERIFY(keyboard.isOpen());
    MicFeeder mic(rig.micFifo());

    const qsizetype mark = app.lines().size();
    QVERIFY(DictationRig::startRecording(app, keyboard));
    // A pause of 1.5 s is well over the 0.6 s of silence that ends a segment.
    const QByteArray pause = MicFeeder::silence(1.5);
    QVERIFY(mic.start(rig.speech() + pause + rig.speech() + pause));

    const QString first = DictationRig::spokenSentence + u' ';
    QVERIFY2(waitUntil([&] { return window.text() == first; }, 30000),
             qPrintable(window.text() + u'\n' + app.transcript()));
    QVERIFY2(!mic.isDone(), "the first segment came only after the second one was spoken");
    const QString both = first + first;
    waitUntil([&] { return window.text() == both; }, 30000);
    QVERIFY2(window.text() == both, qPrintable(window.text() + u'\n' + app.transcript()));
    QVERIFY(!app.hasLine(QStringLiteral("state: Ready"), mark));

    // Only silence is left for the stop: nothing more is typed, and no push-to-toggle transcription follows.
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
    stop(app, keyboard, ok);
    QVERIFY(ok);
    QCOMPARE(window.text(), both);
    QVERIFY(!app.hasLine(QStringLiteral("state: Transcribing..."), mark));
}

void LiveModesEndToEndTest::alwaysTypesBeforeTheStop() {
    AppProcess app;
    bool ok = false;
    launchLive(app, QStringLiteral("always"), ok);
    QVERIFY(ok);
    TargetWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    MicFeeder mic(rig.micFifo());

    const qsizetype mark = app.lines().size();
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(rig.speech() + MicFeeder::silence(3.0)));

    // Two ticks that agree hand the text out while the microphone still records.
    waitUntil([&] { return window.text() == DictationRig::spokenSentence; }, 30000);
    QVERIFY2(window.text() == DictationRig::spokenSentence, qPrintable(window.text() + u'\n' + app.transcript()));
    QVERIFY(!app.hasLine(QStringLiteral("state: Ready"), mark));

    // The final pass agrees with what was typed live and adds nothing.
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
    stop(app, keyboard, ok);
    QVERIFY(ok);
    QCOMPARE(window.text(), DictationRig::spokenSentence);
    QVERIFY(!app.hasLine(QStringLiteral("state: Transcribing..."), mark));
}

QTEST_MAIN(LiveModesEndToEndTest)
#include "LiveModesEndToEndTest.moc"
