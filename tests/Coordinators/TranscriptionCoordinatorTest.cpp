// The dictation state machine against scripted services: every transition, guard, message and trace.

#include "CoordinatorFixture.h"
#include "Platform/Console.h"
#include "Platform/SystemLog.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <QCoroSignal>
#include <QCoroTask>

#include <memory>
#include <stdexcept>

namespace {

const QString modelLoading = QStringLiteral("Loading model, one moment…");
const QString permissions = QStringLiteral("Please grant microphone and accessibility permissions");
const QString micNoSignal = QStringLiteral("No sound from the mic — pick another in Settings → Audio");
const QString tooShort = QStringLiteral("Recording too short");

// Holds a scripted service call until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        isOpen = true;
        Q_EMIT opened();
    }
    QCoro::Task<void> pass() {
        if (!isOpen) {
            co_await qCoro(this, &Gate::opened);
        }
    }
    bool isOpen = false;
Q_SIGNALS:
    void opened();
};

[[noreturn]] void fail(const QString& description) {
    throw std::runtime_error(description.toStdString());
}

// The coordinator with the services' part played by a script; the state machine itself is the production one.
class ScriptedCoordinator : public TranscriptionCoordinator {
public:
    bool modelLoaded = true;
    std::optional<QString> muteFailure, startFailure, restoreFailure, transcribeFailure, injectFailure;
    qsizetype takeSamples = 16000;
    QString transcript = QStringLiteral("Hello there.");
    Gate* muteGate = nullptr;
    Gate* startGate = nullptr;
    Gate* transcribeGate = nullptr;
    // What the services would be doing: the output muted by us, the microphone open.
    bool outputMuted = false;
    bool captureRunning = false;

    // In call order: "mute", "start:<uid>", "stop", "restore", "transcribe:<language>|<prompt>",
    // "inject:<text>|<keypresses>".
    QStringList calls;
    // The state and the message at the moment the mute and the start were called.
    QList<std::pair<TranscriptionState, std::optional<QString>>> seenAtStart;

protected:
    bool isSpeechModelLoaded() const override { return modelLoaded; }
    QCoro::Task<void> muteSystemAudio() override {
        calls << QStringLiteral("mute");
        seenAtStart.append({appState->transcriptionState(), appState->errorMessage()});
        if (muteGate) {
            co_await muteGate->pass();
        }
        if (muteFailure) {
            fail(*muteFailure);
        }
        outputMuted = true;
    }
    QCoro::Task<void> restoreSystemAudio() override {
        calls << QStringLiteral("restore");
        if (restoreFailure) {
            fail(*restoreFailure);
        }
        outputMuted = false;
        co_return;
    }
    QCoro::Task<void> startRecording(std::optional<QString> uid) override {
        calls << QStringLiteral("start:") + uid.value_or(QStringLiteral("<none>"));
        seenAtStart.append({appState->transcriptionState(), appState->errorMessage()});
        if (startGate) {
            co_await startGate->pass();
        }
        if (startFailure) {
            fail(*startFailure);
        }
        if (captureRunning) {
            fail(QStringLiteral("Recording is already in progress"));
        }
        captureRunning = true;
    }
    QCoro::Task<AudioData> stopRecording() override {
        calls << QStringLiteral("stop");
        if (!captureRunning) {
            co_return AudioData{};
        }
        captureRunning = false;
        co_return AudioData{std::vector<float>(size_t(takeSamples), 0.1f), 16000};
    }
    QCoro::Task<QString> transcribe(AudioData audio, QString language, std::optional<QString> prompt) override {
        calls << QStringLiteral("transcribe:%1|%2|%3")
                     .arg(language, prompt.value_or(QStringLiteral("<none>")))
                     .arg(audio.samples.size());
        if (transcribeGate) {
            co_await transcribeGate->pass();
        }
        if (transcribeFailure) {
            fail(*transcribeFailure);
        }
        co_return transcript;
    }
    QCoro::Task<void> injectText(QString text, bool keypresses) override {
        calls
            << QStringLiteral("inject:%1|%2").arg(text, keypresses ? QStringLiteral("keys") : QStringLiteral("paste"));
        if (injectFailure) {
            fail(*injectFailure);
        }
        co_return;
    }
};

} // namespace

class TranscriptionCoordinatorTest : public QObject, private CoordinatorFixture<ScriptedCoordinator> {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pressGuards_data();
    void pressGuards();
    void missingStateOrCaptureAtPress();
    void missingServiceAtStopKeepsRecording();
    void fullDictation();
    void stateIsRecordingBeforeTheWaits();
    void pressDuringTheMuteIsTheStop_data();
    void pressDuringTheMuteIsTheStop();
    void failedStartStaysError();
    void pressInErrorStartsAgain();
    void optionalMuteFailuresOnlyPrint();
    void muteSettingReadAtStartAndStop_data();
    void muteSettingReadAtStartAndStop();
    void takeLength_data();
    void takeLength();
    void pressWhileTranscribingIsIgnored();
    void emptyTranscript();
    void resultCountsCharacters();
    void failureFallsBackAfterThreeSeconds_data();
    void failureFallsBackAfterThreeSeconds();
    void secondErrorIsClearedByTheFirstFallback();
    void watchdog_data();
    void watchdog();
    void stopCancelsWatchdog();
    void captureFailureProcessesTheTakeAndShowsTheError_data();
    void captureFailureProcessesTheTakeAndShowsTheError();

private:
    void press() { QCoro::waitFor(coordinator->handleHotkeyPressed()); }
    QStringList logMessages(SystemLog::Level level) const;
    bool printed(const QString& line) const;

    mutable QMutex captureMutex;
    QList<SystemLog::Entry> entries;
    QStringList consoleLines;
};

void TranscriptionCoordinatorTest::initTestCase() {
    QVERIFY(useHome());
}

void TranscriptionCoordinatorTest::init() {
    entries.clear();
    consoleLines.clear();
    SystemLog::setSink([this](const SystemLog::Entry& entry) {
        QMutexLocker lock(&captureMutex);
        entries.append(entry);
    });
    Console::setObserver([this](const QString& line) {
        QMutexLocker lock(&captureMutex);
        consoleLines.append(line);
    });
    setUpCoordinator();
    state->setLanguage(QStringLiteral("de"));
}

void TranscriptionCoordinatorTest::cleanup() {
    tearDownCoordinator();
    SystemLog::setSink(nullptr);
    Console::setObserver(nullptr);
}

QStringList TranscriptionCoordinatorTest::logMessages(SystemLog::Level level) const {
    QMutexLocker lock(&captureMutex);
    QStringList messages;
    for (const SystemLog::Entry& entry : entries) {
        if (entry.level == level && entry.subsystem == u"tech.zembo.app" && entry.category == u"Coordinator") {
            messages << entry.message;
        }
    }
    return messages;
}

bool TranscriptionCoordinatorTest::printed(const QString& line) const {
    QMutexLocker lock(&captureMutex);
    return consoleLines.contains(line);
}

void TranscriptionCoordinatorTest::pressGuards_data() {
    QTest::addColumn<bool>("startInError");
    QTest::addColumn<bool>("modelLoaded");
    QTest::addColumn<bool>("mic");
    QTest::addColumn<bool>("accessibility");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("infoLines");

    const QStringList noModel{QStringLiteral("handleHotkeyPressed called"), QStringLiteral("Model loaded: false")};
    QTest::newRow("no model") << false << false << true << true << modelLoading << noModel;
    QTest::newRow("no model, in error") << true << false << true << true << modelLoading << noModel;
    QTest::newRow("no model outranks missing grants") << false << false << false << false << modelLoading << noModel;
    const QStringList grants{QStringLiteral("handleHotkeyPressed called"), QStringLiteral("Model loaded: true"),
                             QStringLiteral("Mic: false, Accessibility: true")};
    QTest::newRow("microphone missing") << false << true << false << true << permissions << grants;
    QTest::newRow("accessibility missing")
        << true << true << true << false << permissions
        << QStringList{grants[0], grants[1], QStringLiteral("Mic: true, Accessibility: false")};
    QTest::newRow("both missing") << false << true << false << false << permissions
                                  << QStringList{grants[0], grants[1],
                                                 QStringLiteral("Mic: false, Accessibility: false")};
}

void TranscriptionCoordinatorTest::pressGuards() {
    QFETCH(bool, startInError);
    QFETCH(bool, modelLoaded);
    QFETCH(bool, mic);
    QFETCH(bool, accessibility);
    QFETCH(QString, message);
    QFETCH(QStringList, infoLines);

    const TranscriptionState before =
        startInError ? TranscriptionState::error(QStringLiteral("earlier")) : TranscriptionState::idle();
    state->setTranscriptionState(before);
    coordinator->modelLoaded = modelLoaded;
    state->permissionsService()->setMicrophoneGranted(mic);
    state->permissionsService()->setAccessibilityGranted(accessibility);

    press();

    QCOMPARE(state->transcriptionState(), before);
    QCOMPARE(state->errorMessage(), std::optional<QString>(message));
    QCOMPARE(coordinator->calls, QStringList());
    QCOMPARE(logMessages(SystemLog::Level::Info), infoLines);
    const QStringList errors = logMessages(SystemLog::Level::Error);
    QCOMPARE(errors, modelLoaded ? QStringList() : QStringList{QStringLiteral("Model not loaded, aborting")});
}

void TranscriptionCoordinatorTest::missingStateOrCaptureAtPress() {
    coordinator->audioService = nullptr;
    press();
    QCOMPARE(logMessages(SystemLog::Level::Error), QStringList{QStringLiteral("appState or audioService is nil")});
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::nullopt);

    coordinator->audioService = state->audioService();
    coordinator->appState = nullptr;
    press();
    QCOMPARE(logMessages(SystemLog::Level::Error).size(), 2);
    QCOMPARE(coordinator->calls, QStringList());
}

void TranscriptionCoordinatorTest::missingServiceAtStopKeepsRecording() {
    press();
    QVERIFY(state->transcriptionState().isRecording());
    coordinator->textInjectionService = nullptr;
    press();
    QVERIFY(state->transcriptionState().isRecording());
    QVERIFY(
        logMessages(SystemLog::Level::Error).contains(QStringLiteral("Missing dependencies in handleHotkeyReleased")));
    QVERIFY(!coordinator->calls.contains(QStringLiteral("stop")));

    // The same call with the state not recording only says so.
    coordinator->textInjectionService = state->textInjectionService();
    state->setTranscriptionState(TranscriptionState::idle());
    QCoro::waitFor(coordinator->handleHotkeyReleased());
    QVERIFY(logMessages(SystemLog::Level::Info).contains(QStringLiteral("Current state: <private>")));
    QVERIFY(logMessages(SystemLog::Level::Error).contains(QStringLiteral("Not in recording state, skipping")));
}

void TranscriptionCoordinatorTest::fullDictation() {
    state->setSelectedMicrophoneUID(QStringLiteral("alsa_input.usb-mic"));
    state->setCustomVocabulary({QStringLiteral("Quillmic"), QStringLiteral("Zembo")});
    state->setUseSimulateKeypresses(true);
    state->setErrorMessage(QStringLiteral("an old message"));

    press();
    QVERIFY(state->transcriptionState().isRecording());
    QCOMPARE(state->errorMessage(), std::nullopt);
    QVERIFY(printed(QStringLiteral("[Coordinator] Recording started")));
    QVERIFY(coordinator->micWatchdog.isActive());

    press();
    QCOMPARE(coordinator->calls,
             (QStringList{QStringLiteral("mute"), QStringLiteral("start:alsa_input.usb-mic"), QStringLiteral("stop"),
                          QStringLiteral("restore"), QStringLiteral("transcribe:de|Quillmic, Zembo|16000"),
                          QStringLiteral("inject:Hello there.|keys")}));
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::nullopt);
    QCOMPARE(state->lastTranscription(), QStringLiteral("Hello there."));
    QVERIFY(!coordinator->micWatchdog.isActive());
    const QStringList info = logMessages(SystemLog::Level::Info);
    QVERIFY(info.contains(QStringLiteral("handleHotkeyReleased called")));
    QVERIFY(info.contains(QStringLiteral("Current state: <private>")));
    // The duration is a formatted string (private); the count and the length are numbers (public).
    QVERIFY(info.contains(QStringLiteral("Recording stopped, duration: <private>s, samples: 16000")));
    QVERIFY(info.contains(QStringLiteral("Transcription result: 12 chars")));
}

void TranscriptionCoordinatorTest::captureFailureProcessesTheTakeAndShowsTheError_data() {
    QTest::addColumn<qsizetype>("takeSamples");
    QTest::addColumn<QStringList>("afterStart");
    QTest::newRow("a take long enough is typed")
        << qsizetype(16000)
        << QStringList{QStringLiteral("stop"), QStringLiteral("restore"), QStringLiteral("transcribe:de|<none>|16000"),
                       QStringLiteral("inject:Hello there.|paste")};
    QTest::newRow("a short take is dropped")
        << qsizetype(4000) << QStringList{QStringLiteral("stop"), QStringLiteral("restore")};
}

// The sound server dies mid-recording: what was captured is processed as at a stop, and the capture's failure
// stays as the error state until the next press.
void TranscriptionCoordinatorTest::captureFailureProcessesTheTakeAndShowsTheError() {
    QFETCH(qsizetype, takeSamples);
    QFETCH(QStringList, afterStart);
    const QString failure = QStringLiteral("The recording stopped: Connection terminated (error 14)");
    coordinator->takeSamples = takeSamples;
    QCoro::waitFor(coordinator->handleCaptureFailed(failure));
    QVERIFY(coordinator->calls.isEmpty()); // no recording: nothing to do

    press();
    QCoro::waitFor(coordinator->handleCaptureFailed(failure));
    QCOMPARE(coordinator->calls.mid(2), afterStart);
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(failure));
    QCOMPARE(state->errorMessage(), std::optional<QString>(failure));
    QTest::qWait(int(TranscriptionCoordinator::errorFallbackDelay.count()) + 200);
    QVERIFY(state->transcriptionState().isError());

    press();
    QVERIFY(state->transcriptionState().isRecording());
}

void TranscriptionCoordinatorTest::stateIsRecordingBeforeTheWaits() {
    state->setErrorMessage(QStringLiteral("Recording too short"));
    press();
    QCOMPARE(coordinator->seenAtStart.size(), 2);
    for (const auto& [seenState, seenMessage] : coordinator->seenAtStart) {
        QVERIFY(seenState.isRecording());
        QCOMPARE(seenMessage, std::nullopt);
    }
}

void TranscriptionCoordinatorTest::pressDuringTheMuteIsTheStop_data() {
    QTest::addColumn<bool>("duringStart");
    QTest::addColumn<bool>("startFails");
    QTest::newRow("during the mute") << false << false;
    QTest::newRow("during the start") << true << false;
    QTest::newRow("during a start that fails") << true << true;
}

void TranscriptionCoordinatorTest::pressDuringTheMuteIsTheStop() {
    QFETCH(bool, duringStart);
    QFETCH(bool, startFails);
    Gate gate;
    (duringStart ? coordinator->startGate : coordinator->muteGate) = &gate;
    if (startFails) {
        coordinator->startFailure = QStringLiteral("Audio input device unavailable");
    }
    auto first = coordinator->handleHotkeyPressed();
    QVERIFY(state->transcriptionState().isRecording());
    press();
    QVERIFY(coordinator->calls.contains(QStringLiteral("stop")));
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::optional<QString>(tooShort));
    gate.open();
    QCoro::waitFor(std::move(first));

    // The first press gave up what it began: nothing records unseen, the output plays, the stop's outcome stands.
    QVERIFY(!coordinator->captureRunning);
    QVERIFY(!coordinator->outputMuted);
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::optional<QString>(tooShort));
    QVERIFY(!coordinator->micWatchdog.isActive());
    QVERIFY(!printed(QStringLiteral("[Coordinator] Recording started")));
    if (!duringStart) {
        QCOMPARE(coordinator->calls.count(QStringLiteral("start:")), 0);
    }

    // The next dictation starts as if nothing had happened.
    coordinator->startGate = coordinator->muteGate = nullptr;
    coordinator->startFailure.reset();
    press();
    QVERIFY(state->transcriptionState().isRecording());
    QVERIFY(coordinator->captureRunning);
    QVERIFY(coordinator->outputMuted);
    press();
    QVERIFY(!coordinator->captureRunning);
    QVERIFY(!coordinator->outputMuted);
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->lastTranscription(), QStringLiteral("Hello there."));
}

void TranscriptionCoordinatorTest::failedStartStaysError() {
    const QString description = QStringLiteral("Recording is already in progress");
    coordinator->startFailure = description;
    press();
    QCOMPARE(coordinator->calls,
             (QStringList{QStringLiteral("mute"), QStringLiteral("start:"), QStringLiteral("restore")}));
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(description));
    QCOMPARE(state->errorMessage(), std::optional<QString>(description));
    QVERIFY(printed(QStringLiteral("[Coordinator] Failed to start recording: ") + description));
    QVERIFY(!printed(QStringLiteral("[Coordinator] Recording started")));
    QVERIFY(!coordinator->micWatchdog.isActive());
    // No fall-back on this path.
    QTest::qWait(3400);
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(description));

    // Without muting nothing is restored; a failing restore changes nothing either.
    coordinator->calls.clear();
    state->setMuteAudioWhileRecording(false);
    press();
    QCOMPARE(coordinator->calls, QStringList{QStringLiteral("start:")});
    state->setMuteAudioWhileRecording(true);
    coordinator->restoreFailure = QStringLiteral("Failed to set mute state (error: 7)");
    press();
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(description));
    QVERIFY(
        !printed(QStringLiteral("[Coordinator] Failed to restore system audio: Failed to set mute state (error: 7)")));
}

void TranscriptionCoordinatorTest::pressInErrorStartsAgain() {
    state->setTranscriptionState(TranscriptionState::error(QStringLiteral("Whisper model is not loaded")));
    state->setErrorMessage(QStringLiteral("Whisper model is not loaded"));
    press();
    QVERIFY(state->transcriptionState().isRecording());
    QCOMPARE(state->errorMessage(), std::nullopt);
    press();
    QVERIFY(state->transcriptionState().isIdle());
}

void TranscriptionCoordinatorTest::optionalMuteFailuresOnlyPrint() {
    coordinator->muteFailure = QStringLiteral("Failed to get default output device (error: 3)");
    coordinator->restoreFailure = QStringLiteral("Failed to set mute state (error: 5)");
    press();
    QVERIFY(printed(
        QStringLiteral("[Coordinator] Failed to mute system audio: Failed to get default output device (error: 3)")));
    QVERIFY(state->transcriptionState().isRecording());
    press();
    QVERIFY(
        printed(QStringLiteral("[Coordinator] Failed to restore system audio: Failed to set mute state (error: 5)")));
    QVERIFY(coordinator->calls.contains(QStringLiteral("inject:Hello there.|paste")));
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::nullopt);
}

void TranscriptionCoordinatorTest::muteSettingReadAtStartAndStop_data() {
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<bool>("atStop");
    QTest::addColumn<QStringList>("muteCalls");
    QTest::newRow("on throughout") << true << true << QStringList{QStringLiteral("mute"), QStringLiteral("restore")};
    QTest::newRow("switched off while recording") << true << false << QStringList{QStringLiteral("mute")};
    QTest::newRow("switched on while recording") << false << true << QStringList{QStringLiteral("restore")};
    QTest::newRow("off throughout") << false << false << QStringList();
}

void TranscriptionCoordinatorTest::muteSettingReadAtStartAndStop() {
    QFETCH(bool, atStart);
    QFETCH(bool, atStop);
    QFETCH(QStringList, muteCalls);
    state->setMuteAudioWhileRecording(atStart);
    press();
    state->setMuteAudioWhileRecording(atStop);
    press();
    QStringList seen;
    for (const QString& call : coordinator->calls) {
        if (call == u"mute" || call == u"restore") {
            seen << call;
        }
    }
    QCOMPARE(seen, muteCalls);

    // Without a mute service neither is called, whatever the setting.
    coordinator->calls.clear();
    coordinator->audioMuteService = nullptr;
    state->setMuteAudioWhileRecording(true);
    press();
    press();
    QVERIFY(!coordinator->calls.contains(QStringLiteral("mute")));
    QVERIFY(!coordinator->calls.contains(QStringLiteral("restore")));
}

void TranscriptionCoordinatorTest::takeLength_data() {
    QTest::addColumn<qsizetype>("samples");
    QTest::addColumn<bool>("transcribed");
    QTest::newRow("nothing captured") << qsizetype(0) << false;
    QTest::newRow("7999 samples") << qsizetype(7999) << false;
    QTest::newRow("exactly half a second") << qsizetype(8000) << true;
}

void TranscriptionCoordinatorTest::takeLength() {
    QFETCH(qsizetype, samples);
    QFETCH(bool, transcribed);
    coordinator->takeSamples = samples;
    press();
    press();
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(coordinator->calls.contains(QStringLiteral("transcribe:de|<none>|%1").arg(samples)), transcribed);
    QCOMPARE(state->errorMessage(), transcribed ? std::nullopt : std::optional<QString>(tooShort));
    QVERIFY(logMessages(SystemLog::Level::Info)
                .contains(QStringLiteral("Recording stopped, duration: <private>s, samples: %1").arg(samples)));
}

void TranscriptionCoordinatorTest::pressWhileTranscribingIsIgnored() {
    Gate gate;
    coordinator->transcribeGate = &gate;
    press();
    auto stopping = coordinator->handleHotkeyPressed();
    QCOMPARE(state->transcriptionState(), TranscriptionState::transcribing());
    const QStringList callsBefore = coordinator->calls;

    press();
    QCOMPARE(coordinator->calls, callsBefore);
    QCOMPARE(state->transcriptionState(), TranscriptionState::transcribing());
    QVERIFY(logMessages(SystemLog::Level::Info)
                .contains(QStringLiteral("Ignoring hotkey press while transcribing/formatting")));

    // Formatting is guarded the same way.
    state->setTranscriptionState(TranscriptionState::formatting());
    press();
    QCOMPARE(coordinator->calls, callsBefore);
    state->setTranscriptionState(TranscriptionState::transcribing());

    gate.open();
    QCoro::waitFor(std::move(stopping));
    QVERIFY(state->transcriptionState().isIdle());
    QVERIFY(coordinator->calls.constLast().startsWith(QStringLiteral("inject:")));
}

void TranscriptionCoordinatorTest::emptyTranscript() {
    state->setLastTranscription(QStringLiteral("the previous dictation"));
    coordinator->transcript = QString();
    press();
    press();
    QVERIFY(state->transcriptionState().isIdle());
    QCOMPARE(state->errorMessage(), std::nullopt);
    QCOMPARE(state->lastTranscription(), QString());
    QVERIFY(!coordinator->calls.constLast().startsWith(QStringLiteral("inject:")));
    QVERIFY(logMessages(SystemLog::Level::Info).contains(QStringLiteral("Transcription result: 0 chars")));
}

void TranscriptionCoordinatorTest::resultCountsCharacters() {
    // 9 characters in 13 UTF-16 units: an emoji with its skin tone, and an e with a combining accent.
    coordinator->transcript = QStringLiteral("Grüße \U0001F44D\U0001F3FD e\u0301");
    press();
    press();
    QVERIFY(logMessages(SystemLog::Level::Info).contains(QStringLiteral("Transcription result: 9 chars")));
}

void TranscriptionCoordinatorTest::failureFallsBackAfterThreeSeconds_data() {
    QTest::addColumn<bool>("inInsertion");
    QTest::newRow("recognition fails") << false;
    QTest::newRow("insertion fails") << true;
}

void TranscriptionCoordinatorTest::failureFallsBackAfterThreeSeconds() {
    QFETCH(bool, inInsertion);
    const QString description =
        inInsertion ? QStringLiteral("The operation was cancelled") : QStringLiteral("Whisper model is not loaded");
    (inInsertion ? coordinator->injectFailure : coordinator->transcribeFailure) = description;
    press();
    press();
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(description));
    QCOMPARE(state->errorMessage(), std::optional<QString>(description));
    QVERIFY(logMessages(SystemLog::Level::Error).contains(QStringLiteral("Transcription failed: <private>")));

    QTest::qWait(2700);
    QVERIFY(state->transcriptionState().isError());
    QTRY_VERIFY_WITH_TIMEOUT(state->transcriptionState().isIdle(), 1500);
    QVERIFY(sinceFailure.elapsed() >= 2900);
    // The message stays until the next dictation starts.
    QCOMPARE(state->errorMessage(), std::optional<QString>(description));
}

void TranscriptionCoordinatorTest::secondErrorIsClearedByTheFirstFallback() {
    coordinator->transcribeFailure = QStringLiteral("first");
    press();
    press();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTest::qWait(1000);
    coordinator->transcribeFailure = QStringLiteral("second");
    press();
    press();
    QCOMPARE(state->transcriptionState(), TranscriptionState::error(QStringLiteral("second")));

    // The first fall-back fires about 3 s after the first error and ends the second one early.
    QTRY_VERIFY_WITH_TIMEOUT(state->transcriptionState().isIdle(), 3000);
    QVERIFY2(sinceFirst.elapsed() < 3800, qPrintable(QString::number(sinceFirst.elapsed())));
    QCOMPARE(state->errorMessage(), std::optional<QString>(QStringLiteral("second")));
}

void TranscriptionCoordinatorTest::watchdog_data() {
    QTest::addColumn<float>("early");
    QTest::addColumn<float>("later");
    QTest::addColumn<bool>("warned");
    QTest::newRow("silent") << 0.0f << 0.0f << true;
    QTest::newRow("exactly 0.02 throughout") << 0.02f << 0.02f << true;
    QTest::newRow("one early reading of 0.021") << 0.021f << 0.0f << false;
    QTest::newRow("0.021 after a silent second") << 0.0f << 0.021f << false;
}

void TranscriptionCoordinatorTest::watchdog() {
    QFETCH(float, early);
    QFETCH(float, later);
    QFETCH(bool, warned);
    press();
    QElapsedTimer sinceStart;
    sinceStart.start();
    state->setInputLevel(early);
    QTest::qWait(250);
    state->setInputLevel(0);
    QTest::qWait(750);
    state->setInputLevel(later);
    QTest::qWait(150);
    state->setInputLevel(0);
    QTest::qWait(500);
    QVERIFY(sinceStart.elapsed() < 1900 || !warned);
    QCOMPARE(state->errorMessage(), std::nullopt);
    QTest::qWait(900);
    QCOMPARE(state->errorMessage(), warned ? std::optional<QString>(micNoSignal) : std::nullopt);
    // The recording goes on either way.
    QVERIFY(state->transcriptionState().isRecording());
    press();
    QVERIFY(state->transcriptionState().isIdle());
}

void TranscriptionCoordinatorTest::stopCancelsWatchdog() {
    press();
    QTest::qWait(1000);
    press();
    QVERIFY(state->transcriptionState().isIdle());
    // A new recording right away: a cancelled watchdog must not warn about it at its old schedule.
    press();
    QTest::qWait(1300);
    QCOMPARE(state->errorMessage(), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(state->errorMessage(), std::optional<QString>(micNoSignal), 1500);
    press();
}

QTEST_GUILESS_MAIN(TranscriptionCoordinatorTest)
#include "TranscriptionCoordinatorTest.moc"
