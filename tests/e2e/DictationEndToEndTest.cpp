// The main road with the real program: the quillmic binary on the suite's X server, window manager, tray host
// and sound server, a loopback model hub serving the crafted speech model, a real window that receives the text.

#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "TargetWindow.h"
#include "TrayDotSampler.h"
#include "XTestKeyboard.h"

#include "Platform/x11/X11Display.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace {

const QString smallestModel = QStringLiteral("distil-whisper_distil-large-v3_turbo");
const QString micNoSignal = QStringLiteral("No sound from the mic — pick another in Settings → Audio");
const QString tooShort = QStringLiteral("Recording too short");

QString messageLine(const QString& message) {
    return QStringLiteral("errorMessage: ") + message;
}

// The server's whole key map, to tell whether a program left keycodes remapped.
std::vector<KeySym> keymap() {
    X11Display display;
    if (!display.isOpen()) {
        return {};
    }
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKeycode = 0;
    KeySym* symbols = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKeycode);
    std::vector<KeySym> out(symbols, symbols + size_t(last - first + 1) * size_t(perKeycode));
    XFree(symbols);
    return out;
}

} // namespace

class DictationEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dictation_data();
    void dictation();
    void silentMicrophoneAndShortTake();
    void quitDuringARecordingLeavesTheSystemAsItWas();

private:
    // Starts the app on a fresh HOME and waits until its model is loaded and the shortcut is grabbed.
    void launch(AppProcess& app, bool useSimulateKeypresses, std::unique_ptr<TrayDotSampler>& dot, bool& ok);

    DictationRig rig;
    bool modelLoadBroken = false;
};

void DictationEndToEndTest::initTestCase() {
    if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    QString failure;
    QVERIFY2(rig.prepare(&failure), qPrintable(failure));
    QVERIFY(rig.speech().size() > MicFeeder::bytesPerSecond);
}

void DictationEndToEndTest::launch(AppProcess& app, bool useSimulateKeypresses, std::unique_ptr<TrayDotSampler>& dot,
                                   bool& ok) {
    ok = false;
    QVERIFY2(!modelLoadBroken, "the model did not load in an earlier run");
    DictationRig::writeSettings(app, {{QStringLiteral("useSimulateKeypresses"), useSimulateKeypresses}});
    QString failure;
    QVERIFY2(rig.start(app, &failure), qPrintable(failure));
    dot = std::make_unique<TrayDotSampler>(app.pid());

    const bool ready = rig.waitUntilReady(app, &failure);
    const auto logText = [&app] { return app.logFileLines().join(u'\n'); };
    // Later runs would only wait for the same failure again.
    modelLoadBroken = !logText().contains(QStringLiteral(" loaded successfully in "));
    QVERIFY2(ready, qPrintable(failure));
    const QStringList log = app.logFileLines();
    QVERIFY2(logText().contains(QStringLiteral("[TranscriptionService] 📁 Model folder: ")), qPrintable(logText()));
    QVERIFY2(logText().contains(QStringLiteral("[AppDelegate] 🚀 Starting model load: ") + smallestModel),
             qPrintable(logText()));
    for (const QString& line : log) {
        // "[" + YYYY-MM-DDTHH:MM:SSZ + "] " + message
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \S)")).match(line).hasMatch(),
            qPrintable(line));
    }
    QVERIFY(waitUntil([&] { return dot->current() == TrayDotSampler::Colour::Moss; }, 15000));
    ok = true;
}

void DictationEndToEndTest::dictation_data() {
    QTest::addColumn<bool>("useSimulateKeypresses");
    QTest::newRow("paste") << false;
    QTest::newRow("keypresses") << true;
}

void DictationEndToEndTest::dictation() {
    QFETCH(bool, useSimulateKeypresses);
    // The weights' download pauses for a moment, so the dot is seen without a model before it is seen with one.
    rig.setHubRules(
        R"([{"match": "model.safetensors", "action": "stall", "after": 4096, "seconds": 1.5, "times": 1}])");

    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, useSimulateKeypresses, dot, started);
    QVERIFY(started);

    TargetWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    QVERIFY(keyboard.isOpen());
    MicFeeder mic(rig.micFifo());

    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(rig.speech()));
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
    keyboard.pressRecordingShortcut();

    waitUntil([&] { return window.text() == DictationRig::spokenSentence; }, 30000);
    QCOMPARE(window.text(), DictationRig::spokenSentence);
    waitUntil([&] { return dot->sequence() == QStringLiteral("stone moss amberSoft amber moss"); }, 10000);
    QCOMPARE(dot->sequence(), QStringLiteral("stone moss amberSoft amber moss"));
    QVERIFY(!app.hasLine(QStringLiteral("Failed to start recording")));
    QVERIFY(app.isRunning());
}

void DictationEndToEndTest::silentMicrophoneAndShortTake() {
    rig.setHubRules("[]");
    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, false, dot, started);
    QVERIFY(started);

    TargetWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    MicFeeder mic(rig.micFifo());

    // A microphone that delivers only silence: the warning comes after two seconds, and the recording goes on.
    qsizetype mark = app.lines().size();
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(mic.start(MicFeeder::silence(3.0)));
    QVERIFY(waitUntil([&] { return app.hasLine(messageLine(micNoSignal), mark); }, 6000));
    QVERIFY2(sinceStart.elapsed() >= 1800, qPrintable(QString::number(sinceStart.elapsed())));
    QCOMPARE(dot->current(), TrayDotSampler::Colour::AmberSoft);
    QVERIFY(!app.hasLine(QStringLiteral("state: "), app.indexOfLine(QStringLiteral("state: Recording..."), mark) + 1));
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 10000));

    // The silent take is long enough but holds no speech: back to ready, nothing typed, no message.
    mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("state: Ready"), mark); }, 30000));
    QVERIFY(app.hasLine(QStringLiteral("errorMessage: (none)"), mark));
    waitUntil([&] { return dot->current() == TrayDotSampler::Colour::Moss; }, 5000);
    QCOMPARE(dot->current(), TrayDotSampler::Colour::Moss);

    // A press pair 0.3 s apart.
    mark = app.lines().size();
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(MicFeeder::silence(0.3)));
    QTest::qWait(300);
    keyboard.pressRecordingShortcut();
    QVERIFY(waitUntil([&] { return app.hasLine(messageLine(tooShort), mark); }, 10000));
    QVERIFY(app.hasLine(QStringLiteral("state: Ready"), mark));
    QVERIFY(!app.hasLine(messageLine(micNoSignal), mark));
    QCOMPARE(window.text(), QString());
    QVERIFY(app.isRunning());
}

// Logout or kill in the middle of a dictation: the program quits normally and puts back what it changed.
void DictationEndToEndTest::quitDuringARecordingLeavesTheSystemAsItWas() {
    rig.setHubRules("[]");
    QCOMPARE(QProcess::execute(QStringLiteral("pactl"),
                               {QStringLiteral("set-sink-mute"), QStringLiteral("spk"), QStringLiteral("0")}),
             0);
    const std::vector<KeySym> keymapBefore = keymap();
    QVERIFY(!keymapBefore.empty());

    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, true, dot, started); // the mute setting is on by default
    QVERIFY(started);
    XTestKeyboard keyboard;
    MicFeeder mic(rig.micFifo());
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(rig.speech()));
    QVERIFY(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(true); }, 5000));

    QCOMPARE(::kill(pid_t(app.pid()), SIGTERM), 0);
    QVERIFY2(app.waitForExit(20000), qPrintable(app.transcript()));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(app.hasLine(QStringLiteral("[App] SIGTERM received, quitting")), qPrintable(app.transcript()));
    QVERIFY2(app.hasLine(QStringLiteral("[HotkeyManager] Stopped monitoring")), qPrintable(app.transcript()));
    QCOMPARE(DictationRig::sinkMuted(), std::optional<bool>(false));
    QVERIFY(keymap() == keymapBefore);
    mic.stop();
}

QTEST_MAIN(DictationEndToEndTest)
#include "DictationEndToEndTest.moc"
