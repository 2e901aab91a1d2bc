// The coordinator's formatting stage and live-mode hand-off against scripted services and a scripted live loop.

#include "CoordinatorFixture.h"
#include "Services/LocalLLMError.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoroTask>
#include <QCoroTimer>

#include <cmath>
#include <deque>

using namespace std::chrono_literals;

namespace {

// The live loop's capture buffer and recogniser; each tick lasts a millisecond so the test can act between them.
class ScriptedTranscriber : public StreamingTranscriber {
public:
    ScriptedTranscriber() : StreamingTranscriber(nullptr, nullptr) {}

    std::vector<float> buffer;
    std::function<void(int tick)> everyTick;
    std::deque<QString> hypotheses; // the last one repeats
    QString finalText;              // the answer once the loop has ended
    int ticks = 0;

protected:
    QCoro::Task<void> sleep(std::chrono::milliseconds) override {
        co_await QCoro::sleepFor(1ms);
        ++ticks;
        if (everyTick) {
            everyTick(ticks);
        }
    }
    std::pair<std::vector<float>, qsizetype> snapshot(qsizetype from) const override {
        const auto count = qsizetype(buffer.size());
        if (from >= count) {
            return {{}, count};
        }
        return {std::vector<float>(buffer.begin() + from, buffer.end()), count};
    }
    qsizetype currentSampleCount() const override { return qsizetype(buffer.size()); }
    float recentRMS(qsizetype) const override { return buffer.empty() ? 0.0f : std::abs(buffer.back()); }
    QCoro::Task<QString> transcribeStreaming(std::vector<float>, QString) override {
        if (!running) {
            co_return finalText;
        }
        QString text = hypotheses.empty() ? QString() : hypotheses.front();
        if (hypotheses.size() > 1) {
            hypotheses.pop_front();
        }
        co_return text;
    }
};

// The services' part played by a script; the state machine is the production one.
class ScriptedCoordinator : public TranscriptionCoordinator {
public:
    qsizetype takeSamples = 16000;
    QString transcript = QStringLiteral("hello there");
    std::optional<RunningApplication> front = RunningApplication{QStringLiteral("org.telegram.desktop"), false};
    bool loadFails = false;
    std::chrono::milliseconds muteDelay{0};
    // The formatter: answers (or fails) after the delay; notes when it found itself cancelled.
    std::chrono::milliseconds formatDelay{0};
    std::optional<QString> formatFailure;
    bool formatSawCancel = false;
    bool formatEnded = false;
    ScriptedTranscriber* transcriber = nullptr;

    QStringList calls;
    QList<TranscriptionState> states;

protected:
    bool isSpeechModelLoaded() const override { return true; }
    QCoro::Task<void> muteSystemAudio() override {
        if (muteDelay > 0ms) {
            co_await QCoro::sleepFor(muteDelay);
        }
    }
    QCoro::Task<void> restoreSystemAudio() override { co_return; }
    QCoro::Task<void> startRecording(std::optional<QString>) override { co_return; }
    QCoro::Task<AudioData> stopRecording() override {
        if (transcriber != nullptr) {
            co_return AudioData{transcriber->buffer, 16000};
        }
        co_return AudioData{std::vector<float>(size_t(takeSamples), 0.1f), 16000};
    }
    QCoro::Task<QString> transcribe(AudioData, QString, std::optional<QString>) override { co_return transcript; }
    QCoro::Task<void> injectText(QString text, bool) override {
        calls << QStringLiteral("text:") + text;
        co_return;
    }
    QCoro::Task<void> injectUnicode(QString text) override {
        calls << QStringLiteral("unicode:") + text;
        co_return;
    }
    std::optional<RunningApplication> frontmostApplication() override { return front; }
    QCoro::Task<void> loadFormattingModel(QString id) override {
        calls << QStringLiteral("load:") + id;
        if (loadFails) {
            throw LocalLLMError::modelLoadFailed(QStringLiteral("no network"));
        }
        co_return;
    }
    QCoro::Task<QString> formatText(QString raw, FormattingProfile profile, std::stop_token stop) override {
        calls << QStringLiteral("format:%1|%2").arg(raw, profile.id);
        if (formatDelay > 0ms) {
            co_await QCoro::sleepFor(formatDelay);
        }
        formatEnded = true;
        if (stop.stop_requested()) {
            formatSawCancel = true;
            throw std::runtime_error("Formatting failed: Generation failed: The operation was cancelled");
        }
        if (formatFailure) {
            throw std::runtime_error(formatFailure->toStdString());
        }
        co_return raw.toUpper();
    }
};

} // namespace

class CoordinatorFormattingAndLiveTest : public QObject, private CoordinatorFixture<ScriptedCoordinator> {
    Q_OBJECT

    std::unique_ptr<ScriptedTranscriber> transcriber;

    void press() { QCoro::waitFor(coordinator->handleHotkeyPressed()); }
    void useScriptedTranscriber() {
        transcriber = std::make_unique<ScriptedTranscriber>();
        coordinator->streamingTranscriber = transcriber.get();
        coordinator->transcriber = transcriber.get();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(useHome()); }
    void init() {
        setUpCoordinator();
        state->setFormattingModelId(QStringLiteral("org/formatter"));
        connect(state.get(), &AppState::transcriptionStateChanged, coordinator.get(),
                [this](const TranscriptionState& s) { coordinator->states << s; });
    }
    void cleanup() {
        tearDownCoordinator();
        transcriber.reset();
    }

    void stageRunsOnlyWithAProfile_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<std::optional<RunningApplication>>("front");
        QTest::addColumn<bool>("chatEnabled");
        QTest::addColumn<QString>("typed");
        const auto telegram = std::optional<RunningApplication>{{QStringLiteral("org.telegram.desktop"), false}};
        QTest::newRow("formatted under the application's profile") << true << telegram << true << "HELLO THERE";
        QTest::newRow("formatting off") << false << telegram << true << "hello there";
        QTest::newRow("no frontmost application")
            << true << std::optional<RunningApplication>() << true << "hello there";
        QTest::newRow("no identifier") << true << std::optional<RunningApplication>{{std::nullopt, false}} << true
                                       << "hello there";
        QTest::newRow("the application's profile is disabled") << true << telegram << false << "hello there";
    }
    void stageRunsOnlyWithAProfile() {
        QFETCH(bool, enabled);
        QFETCH(std::optional<RunningApplication>, front);
        QFETCH(bool, chatEnabled);
        QFETCH(QString, typed);
        state->setFormattingEnabled(enabled);
        QList<FormattingProfile> profiles = state->formattingProfiles();
        for (FormattingProfile& p : profiles) {
            p.enabled = p.id != QLatin1String("chat") || chatEnabled;
        }
        state->setFormattingProfiles(profiles);
        coordinator->front = front;

        press();
        press();
        const bool formatted = typed == QLatin1String("HELLO THERE");
        const QList<TranscriptionState> expected =
            formatted ? QList<TranscriptionState>{TranscriptionState::recording(), TranscriptionState::transcribing(),
                                                  TranscriptionState::formatting(), TranscriptionState::idle()}
                      : QList<TranscriptionState>{TranscriptionState::recording(), TranscriptionState::transcribing(),
                                                  TranscriptionState::idle()};
        QCOMPARE(coordinator->states, expected);
        QCOMPARE(coordinator->calls.last(), QStringLiteral("text:") + typed);
        QCOMPARE(state->lastTranscription(), typed);
        if (formatted) {
            QCOMPARE(coordinator->calls,
                     (QStringList{"load:org/formatter", "format:hello there|chat", "text:HELLO THERE"}));
        }
    }

    void failuresGiveTheRawTextAtOnce_data() {
        QTest::addColumn<bool>("loadFails");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("formatter fails after 1 s") << false << 1000;
        QTest::newRow("the model does not load") << true << 0;
    }
    void failuresGiveTheRawTextAtOnce() {
        QFETCH(bool, loadFails);
        QFETCH(int, delayMs);
        state->setFormattingEnabled(true);
        coordinator->loadFails = loadFails;
        coordinator->formatDelay = std::chrono::milliseconds(delayMs);
        coordinator->formatFailure = QStringLiteral("The formatting model is not loaded");

        press();
        QElapsedTimer clock;
        clock.start();
        press();
        QVERIFY2(clock.elapsed() < 4000, "the raw text does not wait for the time limit");
        // A coarse timer may end its sleep up to 5 % early.
        QVERIFY(clock.elapsed() >= delayMs * 95 / 100);
        QCOMPARE(coordinator->calls.last(), QStringLiteral("text:hello there"));
        QVERIFY(coordinator->calls.contains(QStringLiteral("format:hello there|chat")));
        QCOMPARE(state->transcriptionState(), TranscriptionState::idle());
    }

    void slowFormatterLosesToTheTimeLimit() {
        state->setFormattingEnabled(true);
        coordinator->formatDelay = 7s;
        press();
        QElapsedTimer clock;
        clock.start();
        press();
        QVERIFY(clock.elapsed() >= 6000 * 95 / 100);
        QCOMPARE(coordinator->calls.last(), QStringLiteral("text:hello there"));
        QCOMPARE(state->transcriptionState(), TranscriptionState::idle());
        // The generation is told to stop; it notices at its next piece of output.
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->formatEnded, 5000);
        QVERIFY(coordinator->formatSawCancel);
    }

    void segmentsGetOneTrailingBlank_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("typed");
        QTest::newRow("blank appended") << "Hello."
                                        << "Hello. ";
        QTest::newRow("already ends with a blank") << "Hello. "
                                                   << "Hello. ";
        QTest::newRow("a line break is not a blank") << "Hello.\n"
                                                     << "Hello.\n ";
    }
    void segmentsGetOneTrailingBlank() {
        QFETCH(QString, segment);
        QFETCH(QString, typed);
        QCoro::waitFor(coordinator->injectSegment(segment));
        QCOMPARE(coordinator->calls, QStringList{QStringLiteral("unicode:") + typed});
    }

    void segmentsAreFormattedWithoutTimeLimit() {
        state->setFormattingEnabled(true);
        coordinator->formatDelay = 6500ms;
        QCoro::waitFor(coordinator->injectSegment(QStringLiteral("first part")));
        QCOMPARE(coordinator->calls,
                 (QStringList{"load:org/formatter", "format:first part|chat", "unicode:FIRST PART "}));
        QVERIFY(!coordinator->formatSawCancel);
    }

    void alwaysTypesAsTheTextGrows() {
        useScriptedTranscriber();
        state->setStreamingMode(AppState::StreamingMode::always);
        state->setFormattingEnabled(true);      // not used by the live modes' deltas
        transcriber->buffer.assign(4800, 0.2f); // a 0.3 s take is still finished
        transcriber->hypotheses = {"Hello", "Hello wor", "Hello world again"};
        transcriber->finalText = QStringLiteral("Hello world again.");

        press();
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->calls,
                                  (QStringList{"unicode:Hello", "unicode: wor", "unicode:ld again"}), 5000);
        QCOMPARE(state->transcriptionState(), TranscriptionState::recording());
        press();
        QCOMPARE(coordinator->calls, (QStringList{"unicode:Hello", "unicode: wor", "unicode:ld again", "unicode:."}));
        QCOMPARE(coordinator->states,
                 (QList<TranscriptionState>{TranscriptionState::recording(), TranscriptionState::idle()}));
        QVERIFY(!state->errorMessage().has_value());
        QVERIFY(!coordinator->streamingTask.has_value());
    }

    void handsFreeTypesSegmentsWhileRecording() {
        useScriptedTranscriber();
        state->setStreamingMode(AppState::StreamingMode::handsFree);
        state->setFormattingEnabled(true);
        // 1 s of speech, a pause (cut at its third silent tick), then 0.8 s of speech left for the stop.
        transcriber->everyTick = [this](int tick) {
            if (tick <= 12) {
                const float level = tick <= 5 || tick > 8 ? 0.3f : 0.0f;
                transcriber->buffer.insert(transcriber->buffer.end(), 3200, level);
            }
        };
        transcriber->hypotheses = {"first part"};
        transcriber->finalText = QStringLiteral("second part");

        press();
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->calls,
                                  (QStringList{"load:org/formatter", "format:first part|chat", "unicode:FIRST PART "}),
                                  5000);
        QCOMPARE(state->transcriptionState(), TranscriptionState::recording());
        QCOMPARE(transcriber->lastWindowStart, 8 * 3200);
        QTRY_VERIFY_WITH_TIMEOUT(transcriber->ticks > 12, 5000);
        press();
        QCOMPARE(coordinator->calls.mid(3),
                 (QStringList{"load:org/formatter", "format:second part|chat", "unicode:SECOND PART "}));
        QCOMPARE(state->transcriptionState(), TranscriptionState::idle());
        QCOMPARE(state->lastTranscription(), QString());
    }

    void aTakeEndsTheWayItBegan_data() {
        using Mode = AppState::StreamingMode;
        QTest::addColumn<Mode>("begin");
        QTest::addColumn<Mode>("switchedTo");
        QTest::addColumn<QStringList>("typed");
        QTest::newRow("always, then never")
            << Mode::always << Mode::never << QStringList{"unicode:hello", "unicode: there."};
        QTest::newRow("hands-free, then never")
            << Mode::handsFree << Mode::never << QStringList{"unicode:hello there. "};
        QTest::newRow("never, then always") << Mode::never << Mode::always << QStringList{"text:hello there"};
        QTest::newRow("never, then hands-free") << Mode::never << Mode::handsFree << QStringList{"text:hello there"};
    }
    void aTakeEndsTheWayItBegan() {
        QFETCH(AppState::StreamingMode, begin);
        QFETCH(AppState::StreamingMode, switchedTo);
        QFETCH(QStringList, typed);
        useScriptedTranscriber();
        state->setStreamingMode(begin);
        transcriber->buffer.assign(16000, 0.2f);
        transcriber->everyTick = [this](int tick) {
            if (tick <= 5) {
                transcriber->buffer.insert(transcriber->buffer.end(), 3200, 0.3f);
            }
        };
        transcriber->hypotheses = {"hello"};
        transcriber->finalText = QStringLiteral("hello there.");
        // An earlier 5 s hands-free take left its window start behind.
        transcriber->lastWindowStart = 80000;

        press();
        if (begin != AppState::StreamingMode::never) {
            QTRY_VERIFY_WITH_TIMEOUT(transcriber->ticks > 5, 5000);
        }
        // The popover and the General tab both allow this during a take.
        state->setStreamingMode(switchedTo);
        press();
        QCOMPARE(coordinator->calls, typed);
        QCOMPARE(state->transcriptionState(), TranscriptionState::idle());
        QVERIFY(!coordinator->streamingTask.has_value());
        QVERIFY(!transcriber->running);

        if (switchedTo == AppState::StreamingMode::never) {
            // The next take is push-to-toggle: no loop of the earlier take types into it.
            const int ticksAtStop = transcriber->ticks;
            press();
            QTest::qWait(30);
            press();
            QCOMPARE(transcriber->ticks, ticksAtStop);
            QCOMPARE(coordinator->calls, typed + QStringList{"text:hello there"});
        }
    }

    void aStopDuringTheStartFinishesTheWholeTake() {
        useScriptedTranscriber();
        state->setStreamingMode(AppState::StreamingMode::handsFree);
        state->setMuteAudioWhileRecording(true);
        coordinator->muteDelay = 20ms;
        transcriber->lastWindowStart = 80000; // left by an earlier 5 s take
        transcriber->buffer.assign(48000, 0.3f);
        transcriber->finalText = QStringLiteral("short take");

        QCoro::Task<void> start = coordinator->handleHotkeyPressed();
        press(); // the stop, while the start still waits on the mute
        QCoro::waitFor(std::move(start));
        QCOMPARE(coordinator->calls, QStringList{"unicode:short take "});
        QCOMPARE(state->transcriptionState(), TranscriptionState::idle());
    }
};

QTEST_GUILESS_MAIN(CoordinatorFormattingAndLiveTest)
#include "CoordinatorFormattingAndLiveTest.moc"
