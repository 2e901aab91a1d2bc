// The real program when what it relies on fails under it: killed with SIGKILL mid-recording, its X server killed,
// its sound server stopped (SIGSTOP). The X server and the sound server that a test kills or stops are started by
// the test itself, so that nothing else running on the suite's desktop loses them.

#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "PrivatePulseServer.h"
#include "XTestKeyboard.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// Where the app keeps the record of its mute: beside its log file, in its state folder.
QString muteRecord(const AppProcess& app) {
    return QFileInfo(app.logFilePath()).absolutePath() + QStringLiteral("/output-muted.json");
}

bool setSinkMute(bool muted) {
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-sink-mute"), QStringLiteral("spk"),
                                                       muted ? QStringLiteral("1") : QStringLiteral("0")}) == 0;
}

// Sets an environment variable for the life of the object, for the app and the tools the test starts.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : variable(name), before(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() { qputenv(variable, before); }

private:
    const char* variable;
    QByteArray before;
};

// An Xvfb of the test's own; it picks a free display number itself.
class PrivateXServer {
public:
    PrivateXServer() {
        const QString numberFile = folder.filePath(QStringLiteral("display"));
        process.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                                  "3>'%1' 2>/dev/null")
                                       .arg(numberFile)});
        waitUntil(
            [&] {
                QFile f(numberFile);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains('\n');
            },
            10000);
        QFile f(numberFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray number = f.readAll().trimmed();
            if (!number.isEmpty()) {
                display = ":" + number;
            }
        }
    }
    ~PrivateXServer() { kill(); }
    void kill() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QByteArray display;

private:
    QTemporaryDir folder;
    QProcess process;
};

} // namespace

class FaultsEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aMuteLeftByAKilledRunIsUndoneAtTheNextStart();
    void losingTheXServerRunsTheQuit();
    void aHungSoundServerDoesNotHoldTheAppOrItsQuit();

private:
    // Unmutes the sink, starts the app on its HOME with the mute setting on (the default) and waits until a press
    // records.
    void launch(AppProcess& app, bool& ok);

    std::unique_ptr<DictationRig> rig;
};

void FaultsEndToEndTest::initTestCase() {
    if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    rig = std::make_unique<DictationRig>();
    QString failure;
    QVERIFY2(rig->prepare(&failure), qPrintable(failure));
}

void FaultsEndToEndTest::launch(AppProcess& app, bool& ok) {
    ok = false;
    QVERIFY(setSinkMute(false));
    QString failure;
    DictationRig::writeSettings(app, {});
    QVERIFY2(rig->start(app, &failure), qPrintable(failure));
    QVERIFY2(rig->waitUntilReady(app, &failure), qPrintable(failure));
    ok = true;
}

// SIGKILL mid-recording leaves the speakers muted; the next start reads the record of our mute and undoes it.
void FaultsEndToEndTest::aMuteLeftByAKilledRunIsUndoneAtTheNextStart() {
    AppProcess app;
    bool started = false;
    launch(app, started);
    QVERIFY(started);
    {
        XTestKeyboard keyboard;
        MicFeeder mic(rig->micFifo());
        QVERIFY(DictationRig::startRecording(app, keyboard));
        QVERIFY(mic.start(rig->speech()));
        QVERIFY(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(true); }, 5000));
        QCOMPARE(::kill(pid_t(app.pid()), SIGKILL), 0);
        QVERIFY(app.waitForExit(10000));
        mic.stop();
    }
    QCOMPARE(DictationRig::sinkMuted(), std::optional<bool>(true));
    QVERIFY(QFile::exists(muteRecord(app)));

    QString failure;
    QVERIFY2(rig->start(app, &failure), qPrintable(failure));
    QVERIFY2(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(false); }, 15000),
             qPrintable(app.transcript()));
    QVERIFY2(waitUntil(
                 [&] {
                     return app.hasLine(QStringLiteral("[AudioMuteService] Unmuted spk, left muted by an "
                                                       "earlier run"));
                 },
                 5000),
             qPrintable(app.transcript()));
    QVERIFY(!QFile::exists(muteRecord(app)));
    app.stop();
}

// The X server dies mid-recording: before the process ends, the recording stops and our mute is undone.
void FaultsEndToEndTest::losingTheXServerRunsTheQuit() {
    PrivateXServer x;
    QVERIFY(!x.display.isEmpty());
    AppProcess app;
    {
        ScopedEnvironment display("DISPLAY", x.display);
        bool started = false;
        launch(app, started);
        QVERIFY(started);
        MicFeeder mic(rig->micFifo());
        {
            // Closed before the server goes: this process must not lose a connection of its own.
            XTestKeyboard keyboard;
            QVERIFY(DictationRig::startRecording(app, keyboard));
        }
        QVERIFY(mic.start(rig->speech()));
        QVERIFY(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(true); }, 5000));
        x.kill();
        QVERIFY2(app.waitForExit(20000), qPrintable(app.transcript()));
        mic.stop();
    }
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY(app.exitCode() != 0);
    QVERIFY2(app.hasLine(QStringLiteral("[App] The display connection was lost, quitting")),
             qPrintable(app.transcript()));
    QVERIFY2(app.hasLine(QStringLiteral("[AudioMuteService] System audio restored to previous state (muted: false)")),
             qPrintable(app.transcript()));
    QCOMPARE(DictationRig::sinkMuted(), std::optional<bool>(false));
    QVERIFY(!QFile::exists(muteRecord(app)));
}

// The sound server stops answering mid-recording: the stop press still ends the recording, the restore fails
// within its time limit instead of hanging, SIGTERM quits; once the server runs again, the next start unmutes.
void FaultsEndToEndTest::aHungSoundServerDoesNotHoldTheAppOrItsQuit() {
    // A PulseAudio of the test's own: null sink "spk" and a pipe source "mic" (48 kHz stereo) fed through a fifo.
    QTemporaryDir fifoFolder;
    const QString fifo = fifoFolder.filePath(QStringLiteral("mic.fifo"));
    PrivatePulseServer sound({QStringLiteral("module-null-sink sink_name=spk"),
                              QStringLiteral("module-pipe-source source_name=mic file=") + fifo +
                                  QStringLiteral(" format=s16le rate=48000 channels=2")});
    QVERIFY(sound.isRunning());
    for (const QStringList& defaults :
         {QStringList{"set-default-source", "mic"}, QStringList{"set-default-sink", "spk"}}) {
        bool set = false;
        sound.pactl(defaults, &set);
        QVERIFY(set);
    }
    ScopedEnvironment server("PULSE_SERVER", sound.serverAddress().toLocal8Bit());
    AppProcess app;
    bool started = false;
    launch(app, started);
    QVERIFY(started);
    XTestKeyboard keyboard;
    MicFeeder mic(fifo);
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(rig->speech()));
    QVERIFY(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(true); }, 5000));
    QTest::qWait(1500);

    QVERIFY(sound.signal(SIGSTOP));
    const qsizetype mark = app.lines().size();
    keyboard.pressRecordingShortcut();
    QVERIFY2(
        waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Failed to restore system audio: "), mark); },
                  20000),
        qPrintable(app.transcript()));
    // The take goes on to be transcribed: the stop was not held by the server.
    QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("state: Transcribing..."), mark); }, 20000),
             qPrintable(app.transcript()));

    QCOMPARE(::kill(pid_t(app.pid()), SIGTERM), 0);
    QVERIFY2(app.waitForExit(30000), qPrintable(app.transcript()));
    QCOMPARE(app.exitCode(), 0);
    mic.stop();

    QVERIFY(sound.signal(SIGCONT));
    QCOMPARE(DictationRig::sinkMuted(), std::optional<bool>(true)); // the restore could not reach the server
    QString failure;
    QVERIFY2(rig->start(app, &failure), qPrintable(failure));
    QVERIFY2(waitUntil([&] { return DictationRig::sinkMuted() == std::optional<bool>(false); }, 15000),
             qPrintable(app.transcript()));
    app.stop();
}

QTEST_MAIN(FaultsEndToEndTest)
#include "FaultsEndToEndTest.moc"
