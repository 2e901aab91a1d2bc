// The main road with the real program: the quillmic binary on the suite's X server, window manager, tray host
// and sound server, a loopback model hub serving the crafted speech model, a real window that receives the text.

#include "AppProcess.h"
#include "MicFeeder.h"
#include "TrayDotSampler.h"
#include "XTestKeyboard.h"

#include "Platform/x11/X11Display.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace {

const QString smallestModel = QStringLiteral("distil-whisper_distil-large-v3_turbo");
const QString smallestModelRepository = QStringLiteral("distil-whisper/distil-large-v3");
const QString craftedSentence = QStringLiteral("Hello from Quillmic.");
const QString micNoSignal = QStringLiteral("No sound from the mic — pick another in Settings → Audio");
const QString tooShort = QStringLiteral("Recording too short");
// The coordinator's trace of what it assigns, off unless this logging rule switches it on.
const QString traceRule = QStringLiteral("quillmic.dictation.debug=true");

QString messageLine(const QString& message) {
    return QStringLiteral("errorMessage: ") + message;
}

// Waits until the condition holds, running the event loop; false at the deadline. (QTRY_* would wait twice as long
// again on a failure to report how late the condition came, which multiplies a broken run's time.)
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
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

// The test sink's mute as pactl reports it; nothing when pactl fails.
std::optional<bool> sinkMuted() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-sink-mute"), QStringLiteral("spk")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(pactl.readAll()).trimmed() == u"Mute: yes";
}

bool runTool(const QString& program, const QStringList& arguments, QString* failure) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// A plain window with one text field: whatever the app pastes or types into the focused field lands here.
class TestWindow : public QWidget {
public:
    TestWindow() {
        setWindowTitle(QStringLiteral("Quillmic e2e target"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(&field);
        resize(480, 80);
        move(200, 200);
    }
    bool focusField() {
        show();
        raise();
        activateWindow();
        if (!QTest::qWaitForWindowExposed(this, 10000)) {
            qWarning("the test window was never exposed");
            return false;
        }
        // openbox's focus-stealing prevention may refuse a new window after earlier tests typed into others, and
        // a window that has just become active can lose the focus again while the window manager settles; the
        // test owns this window, so it sets the input focus itself until the field holds it.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (QTest::qWaitForWindowActive(this, 2000)) {
                field.setFocus();
                if (QTest::qWaitFor([&] { return field.hasFocus(); }, 500)) {
                    return true;
                }
            }
            XTestKeyboard::focusWindow(winId());
        }
        qWarning("the test window never got the keyboard focus (active: %d, focus widget: %s)", isActiveWindow(),
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        return false;
    }
    QString text() const { return field.text(); }

private:
    QLineEdit field;
};

} // namespace

class DictationEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dictation_data();
    void dictation();
    void silentMicrophoneAndShortTake();
    void quitDuringARecordingLeavesTheSystemAsItWas();

private:
    // Starts the app on a fresh HOME and waits until its model is loaded and the shortcut is grabbed.
    void launch(AppProcess& app, bool useSimulateKeypresses, std::unique_ptr<TrayDotSampler>& dot, bool& ok);
    void setHubRules(const QByteArray& json);

    QTemporaryDir work;
    QString hubRoot;
    QByteArray speech;
    QProcess hub;
    QString hubUrl;
    QString micFifo;
    bool modelLoadBroken = false;
};

void DictationEndToEndTest::initTestCase() {
    const QString fixtureTool = QStringLiteral(QUILLMIC_WHISPER_FIXTURE);
    if (fixtureTool.isEmpty()) {
        QSKIP("the Whisper engine's crafted-model generator (whisper-fixture) is not part of this build");
    }
    const QString hubScript = QStringLiteral(QUILLMIC_SOURCE_DIR "/tests/support/hub_server.py");
    if (!QFile::exists(hubScript)) {
        QSKIP("the loopback hub server (tests/support/hub_server.py) is missing");
    }
    micFifo = qEnvironmentVariable("QUILLMIC_TEST_MIC_FIFO");
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER") || micFifo.isEmpty()) {
        QSKIP("needs the test desktop: run under scripts/with-test-desktop");
    }
    for (const char* tool : {"espeak-ng", "sox", "python3"}) {
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }
    QVERIFY(work.isValid());

    // The hub serves the crafted model under the repository of the smallest catalogue variant.
    hubRoot = work.filePath(QStringLiteral("hub"));
    const QString repoFolder = hubRoot + u'/' + smallestModelRepository;
    QVERIFY(QDir().mkpath(repoFolder));
    QString failure;
    QVERIFY2(runTool(fixtureTool, {QStringLiteral("--crafted"), repoFolder}, &failure), qPrintable(failure));

    // About a second and a half of synthetic speech, as the microphone's 48 kHz stereo PCM, with a little
    // silence before it; the take ends with the speech, as the stop keeps the capture's last blocks.
    const QString wav = work.filePath(QStringLiteral("speech.wav"));
    const QString raw = work.filePath(QStringLiteral("speech.raw"));
    QVERIFY2(runTool(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), wav,
                      QStringLiteral("Hello from Quillmic")},
                     &failure),
             qPrintable(failure));
    QVERIFY2(runTool(QStringLiteral("sox"),
                     {wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                      QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                      QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), raw,
                      QStringLiteral("pad"), QStringLiteral("0.2"), QStringLiteral("0")},
                     &failure),
             qPrintable(failure));
    QFile rawFile(raw);
    QVERIFY(rawFile.open(QIODevice::ReadOnly));
    speech = rawFile.readAll();
    QVERIFY(speech.size() > MicFeeder::bytesPerSecond);

    hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hub.start(QStringLiteral("python3"), {hubScript, hubRoot, QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(hub.waitForStarted(10000));
    QVERIFY(waitUntil([&] { return hub.canReadLine(); }, 10000));
    const int port = hub.readLine().trimmed().toInt();
    QVERIFY(port > 0);
    hubUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void DictationEndToEndTest::cleanupTestCase() {
    if (hub.state() != QProcess::NotRunning) {
        hub.terminate();
        if (!hub.waitForFinished(5000)) {
            hub.kill();
            hub.waitForFinished(5000);
        }
    }
}

void DictationEndToEndTest::setHubRules(const QByteArray& json) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(hubUrl + QStringLiteral("/_control/rules")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, json));
    QVERIFY(waitUntil([&] { return reply->isFinished(); }, 10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
}

void DictationEndToEndTest::launch(AppProcess& app, bool useSimulateKeypresses, std::unique_ptr<TrayDotSampler>& dot,
                                   bool& ok) {
    ok = false;
    QVERIFY2(!modelLoadBroken, "the model did not load in an earlier run");
    app.writeSettings({
        {QStringLiteral("onboardingCompleted"), true},
        {QStringLiteral("selectedModel"), smallestModel},
        {QStringLiteral("language"), QStringLiteral("en")},
        {QStringLiteral("useSimulateKeypresses"), useSimulateKeypresses},
        {QStringLiteral("showFloatingWidget"), false},
    });
    QVERIFY(app.start(QStringLiteral(QUILLMIC_APP_BINARY),
                      {{QStringLiteral("HF_ENDPOINT"), hubUrl}, {QStringLiteral("QT_LOGGING_RULES"), traceRule}}));
    dot = std::make_unique<TrayDotSampler>(app.pid());

    // Download and load, as the log file tells them; a final failure or an exit ends the wait early.
    const QString loaded =
        QStringLiteral("[TranscriptionService] ✅ Model ") + smallestModel + QStringLiteral(" loaded successfully in ");
    const auto logText = [&app] { return app.logFileLines().join(u'\n'); };
    const bool loadEnded = waitUntil(
        [&] {
            return logText().contains(loaded) || logText().contains(QStringLiteral("❌ Failed to load model")) ||
                   !app.isRunning();
        },
        60000);
    // Later runs would only wait for the same failure again.
    modelLoadBroken = !logText().contains(loaded);
    QVERIFY2(loadEnded, "the model load neither ended nor failed within a minute");
    QVERIFY2(!modelLoadBroken, qPrintable(logText()));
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
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("[HotkeyManager] Started monitoring")); }, 15000));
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
    setHubRules(R"([{"match": "model.safetensors", "action": "stall", "after": 4096, "seconds": 1.5, "times": 1}])");

    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, useSimulateKeypresses, dot, started);
    QVERIFY(started);

    TestWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    QVERIFY(keyboard.isOpen());
    MicFeeder mic(micFifo);

    const qsizetype beforePress = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY(
        waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), beforePress); }, 10000));
    QVERIFY(mic.start(speech));
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
    keyboard.pressRecordingShortcut();

    waitUntil([&] { return window.text() == craftedSentence; }, 30000);
    QCOMPARE(window.text(), craftedSentence);
    waitUntil([&] { return dot->sequence() == QStringLiteral("stone moss amberSoft amber moss"); }, 10000);
    QCOMPARE(dot->sequence(), QStringLiteral("stone moss amberSoft amber moss"));
    QVERIFY(!app.hasLine(QStringLiteral("Failed to start recording")));
    QVERIFY(app.isRunning());
}

void DictationEndToEndTest::silentMicrophoneAndShortTake() {
    setHubRules("[]");
    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, false, dot, started);
    QVERIFY(started);

    TestWindow window;
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    MicFeeder mic(micFifo);

    // A microphone that delivers only silence: the warning comes after two seconds, and the recording goes on.
    qsizetype mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000));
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
    keyboard.pressRecordingShortcut();
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000));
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
    setHubRules("[]");
    QString failure;
    QVERIFY2(runTool(QStringLiteral("pactl"),
                     {QStringLiteral("set-sink-mute"), QStringLiteral("spk"), QStringLiteral("0")}, &failure),
             qPrintable(failure));
    const std::vector<KeySym> keymapBefore = keymap();
    QVERIFY(!keymapBefore.empty());

    AppProcess app;
    std::unique_ptr<TrayDotSampler> dot;
    bool started = false;
    launch(app, true, dot, started); // the mute setting is on by default
    QVERIFY(started);
    XTestKeyboard keyboard;
    MicFeeder mic(micFifo);
    const qsizetype mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000));
    QVERIFY(mic.start(speech));
    QVERIFY(waitUntil([&] { return sinkMuted() == std::optional<bool>(true); }, 5000));

    QCOMPARE(::kill(pid_t(app.pid()), SIGTERM), 0);
    QVERIFY2(app.waitForExit(20000), qPrintable(app.transcript()));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(app.hasLine(QStringLiteral("[App] SIGTERM received, quitting")), qPrintable(app.transcript()));
    QVERIFY2(app.hasLine(QStringLiteral("[HotkeyManager] Stopped monitoring")), qPrintable(app.transcript()));
    QCOMPARE(sinkMuted(), std::optional<bool>(false));
    QVERIFY(keymap() == keymapBefore);
    mic.stop();
}

QTEST_MAIN(DictationEndToEndTest)
#include "DictationEndToEndTest.moc"
