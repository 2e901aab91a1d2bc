#include "Coordinators/TranscriptionCoordinator.h"

#include "App/AppState.h"
#include "Models/GraphemeClusters.h"
#include "Platform/Console.h"
#include "Platform/SystemLog.h"
#include "Services/AudioMuteService.h"
#include "Services/FormattingService.h"
#include "Services/L10n.h"
#include "Services/LocalLLMService.h"
#include "Services/PermissionsService.h"
#include "Services/StreamingTranscriber.h"
#include "Services/TextInjectionService.h"
#include "Services/TranscriptionService.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

// Every assignment of the dictation state and the message, for tests and diagnosis of the running program;
// off unless QT_LOGGING_RULES="quillmic.dictation.debug=true". Never carries dictated text.
Q_LOGGING_CATEGORY(lcDictation, "quillmic.dictation", QtInfoMsg)

namespace {

const SystemLog& coordinatorLog() {
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("Coordinator"));
    return log;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The failure's description, which is also how it is printed.
QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The formatter against the time limit: whichever settles first decides; the later one changes nothing.
class FormattingRace {
public:
    void settle(std::optional<QString> value) {
        if (settled) {
            return;
        }
        settled = true;
        result = std::move(value);
        if (waiting) {
            const std::coroutine_handle<> next = std::exchange(waiting, {});
            // Resumed from the event loop, not from inside the frame of whoever settled it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        FormattingRace* race;
        bool await_ready() const noexcept { return race->settled; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { race->waiting = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter finished() { return Awaiter{this}; }

    bool settled = false;
    std::optional<QString> result;

private:
    std::coroutine_handle<> waiting;
};

QCoro::Task<void> runFormatter(QPointer<TranscriptionCoordinator> coordinator, std::shared_ptr<FormattingRace> race,
                               std::function<QCoro::Task<QString>()> format) {
    std::optional<QString> text;
    QCoro::Task<QString> formatting = format();
    try {
        text = co_await std::move(formatting);
    } catch (...) {
        // Every failure means the raw text.
    }
    if (coordinator) {
        race->settle(std::move(text));
    }
}

} // namespace

TranscriptionCoordinator::TranscriptionCoordinator(QObject* parent) : QObject(parent) {
    micWatchdog.setInterval(watchdogTick);
    connect(&micWatchdog, &QTimer::timeout, this, &TranscriptionCoordinator::micWatchdogTick);
}

TranscriptionCoordinator::~TranscriptionCoordinator() = default;

// ---- the services' operations

bool TranscriptionCoordinator::isSpeechModelLoaded() const {
    return transcriptionService && transcriptionService->isModelLoaded();
}

QCoro::Task<void> TranscriptionCoordinator::muteSystemAudio() {
    co_await audioMuteService->muteSystemAudio();
}

QCoro::Task<void> TranscriptionCoordinator::restoreSystemAudio() {
    co_await audioMuteService->restoreSystemAudio();
}

QCoro::Task<void> TranscriptionCoordinator::startRecording(std::optional<QString> preferredDeviceUID) {
    co_await audioService->startRecording(std::move(preferredDeviceUID));
}

QCoro::Task<AudioData> TranscriptionCoordinator::stopRecording() {
    if (!audioService) {
        co_return AudioData{};
    }
    co_return co_await audioService->stopRecording();
}

QCoro::Task<QString> TranscriptionCoordinator::transcribe(AudioData audio, QString language,
                                                          std::optional<QString> prompt) {
    if (!transcriptionService) {
        throw std::runtime_error("The speech recognition service is gone");
    }
    co_return co_await transcriptionService->transcribe(std::move(audio), std::move(language), std::move(prompt));
}

QCoro::Task<void> TranscriptionCoordinator::injectText(QString text, bool useSimulateKeypresses) {
    if (!textInjectionService) {
        throw std::runtime_error("The text insertion service is gone");
    }
    co_await textInjectionService->injectText(std::move(text), useSimulateKeypresses);
}

QCoro::Task<void> TranscriptionCoordinator::injectUnicode(QString text) {
    if (!textInjectionService) {
        co_return;
    }
    co_await textInjectionService->injectUnicode(std::move(text));
}

std::optional<RunningApplication> TranscriptionCoordinator::frontmostApplication() {
    if (!frontmost) {
        frontmost = FrontmostApplication::createDefault();
    }
    return frontmost->frontmostApplication();
}

QCoro::Task<void> TranscriptionCoordinator::loadFormattingModel(QString modelId) {
    if (!appState || !appState->localLLMService()) {
        co_return;
    }
    co_await appState->localLLMService()->loadModel(std::move(modelId));
}

QCoro::Task<QString> TranscriptionCoordinator::formatText(QString raw, FormattingProfile profile,
                                                          std::stop_token stop) {
    if (!formattingService) {
        throw std::runtime_error("The formatting service is gone");
    }
    co_return co_await formattingService->format(std::move(raw), std::move(profile), std::move(stop));
}

// ---- state

void TranscriptionCoordinator::setState(const TranscriptionState& state) {
    appState->setTranscriptionState(state);
    qCDebug(lcDictation).noquote() << "state:" << state.description();
}

void TranscriptionCoordinator::setErrorMessage(const std::optional<QString>& message) {
    appState->setErrorMessage(message);
    qCDebug(lcDictation).noquote() << "errorMessage:" << message.value_or(QStringLiteral("(none)"));
}

// ---- start or stop

QCoro::Task<void> TranscriptionCoordinator::handleHotkeyPressed() {
    const QPointer<TranscriptionCoordinator> self(this);
    coordinatorLog().info(QStringLiteral("handleHotkeyPressed called"));

    if (!appState || !audioService) {
        coordinatorLog().error(QStringLiteral("appState or audioService is nil"));
        co_return;
    }

    const TranscriptionState::Kind kind = appState->transcriptionState().kind();
    if (kind == TranscriptionState::Kind::Recording) {
        co_await handleHotkeyReleased();
        co_return;
    }
    if (kind == TranscriptionState::Kind::Transcribing || kind == TranscriptionState::Kind::Formatting) {
        coordinatorLog().info(QStringLiteral("Ignoring hotkey press while transcribing/formatting"));
        co_return;
    }

    const bool modelLoaded = isSpeechModelLoaded();
    coordinatorLog().info(QStringLiteral("Model loaded: %1"), {pub(boolText(modelLoaded))});
    if (!modelLoaded) {
        setErrorMessage(::tr(QStringLiteral("error.modelLoading")));
        coordinatorLog().error(QStringLiteral("Model not loaded, aborting"));
        co_return;
    }

    PermissionsService* permissions = appState->permissionsService();
    const bool mic = permissions && permissions->microphoneGranted();
    const bool accessibility = permissions && permissions->accessibilityGranted();
    coordinatorLog().info(QStringLiteral("Mic: %1, Accessibility: %2"),
                          {pub(boolText(mic)), pub(boolText(accessibility))});
    if (!mic || !accessibility) {
        setErrorMessage(::tr(QStringLiteral("error.permissions")));
        co_return;
    }

    // Before any wait: a press while the mute or the start runs is taken as the stop.
    setState(TranscriptionState::recording());
    setErrorMessage(std::nullopt);
    const quint64 take = ++recordingTake;
    // Fixed for the whole take, and reset now, so a stop during the waits below finds this take's transcriber.
    takeMode = appState->streamingMode();
    if (takeMode != AppState::StreamingMode::never && streamingTranscriber) {
        streamingTranscriber->reset();
    }

    const bool muted = appState->muteAudioWhileRecording() && audioMuteService;
    if (muted) {
        std::exception_ptr failure;
        try {
            co_await muteSystemAudio();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            Console::print(QStringLiteral("[Coordinator] Failed to mute system audio: ") + describe(failure));
        }
    }

    if (!appState || !audioService) {
        co_return;
    }
    if (!ownsRecording(take)) {
        // The stop already ran, possibly before our mute took effect.
        co_await abandonStart(self, muted, false);
        co_return;
    }
    std::exception_ptr startFailure;
    try {
        co_await startRecording(appState->selectedMicrophoneUID());
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (!self || !appState) {
        co_return;
    }
    if (!ownsRecording(take)) {
        // A capture that began after the stop would run on unseen, and block every later start.
        co_await abandonStart(self, muted, !startFailure);
        co_return;
    }

    if (startFailure) {
        if (appState->muteAudioWhileRecording() && audioMuteService) {
            try {
                co_await restoreSystemAudio();
            } catch (...) {
                // The start's failure is the one the user needs to see.
            }
            if (!self || !appState) {
                co_return;
            }
        }
        const QString description = describe(startFailure);
        // No fall-back to idle: the error stays until the next press.
        setState(TranscriptionState::error(description));
        setErrorMessage(description);
        Console::print(QStringLiteral("[Coordinator] Failed to start recording: ") + description);
        co_return;
    }

    Console::print(QStringLiteral("[Coordinator] Recording started"));
    startMicWatchdog();
    startLiveMode();
}

// ---- live modes

void TranscriptionCoordinator::startLiveMode() {
    if (takeMode == AppState::StreamingMode::always) {
        streamingTask = runAlways(this, appState->language());
    }
    if (takeMode == AppState::StreamingMode::handsFree) {
        streamingTask = runHandsFree(this, appState->language());
    }
}

QCoro::Task<void> TranscriptionCoordinator::runAlways(QPointer<TranscriptionCoordinator> coordinator,
                                                      QString language) {
    if (!coordinator || !coordinator->streamingTranscriber) {
        co_return;
    }
    // The loop does not wait for the typing; the insertion service types the deltas in the order they came.
    // (Callbacks are named, not built inside the co_await: GCC 12 may destroy a lambda temporary there twice.)
    std::function<void(const QString&)> onDelta = [coordinator](const QString& delta) {
        typeDelta(coordinator, delta);
    };
    QCoro::Task<void> loop = coordinator->streamingTranscriber->run(std::move(language), std::move(onDelta));
    co_await std::move(loop);
}

QCoro::Task<void> TranscriptionCoordinator::typeDelta(QPointer<TranscriptionCoordinator> coordinator, QString delta) {
    if (coordinator && coordinator->textInjectionService) {
        co_await coordinator->injectUnicode(std::move(delta));
    }
}

QCoro::Task<void> TranscriptionCoordinator::runHandsFree(QPointer<TranscriptionCoordinator> coordinator,
                                                         QString language) {
    if (!coordinator || !coordinator->streamingTranscriber) {
        co_return;
    }
    // The loop waits for each segment to be formatted and typed before its next tick.
    std::function<QCoro::Task<void>(QString)> onSegment = [coordinator](QString segment) -> QCoro::Task<void> {
        if (coordinator) {
            QCoro::Task<void> typing = coordinator->injectSegment(std::move(segment));
            co_await std::move(typing);
        }
    };
    QCoro::Task<void> loop = coordinator->streamingTranscriber->runSegments(std::move(language), std::move(onSegment));
    co_await std::move(loop);
}

QCoro::Task<void> TranscriptionCoordinator::injectSegment(QString segment) {
    const QPointer<TranscriptionCoordinator> self(this);
    if (!appState) {
        co_return;
    }
    QString text = segment;
    if (const std::optional<FormattingProfile> profile = formattingProfile()) {
        try {
            co_await loadFormattingModel(appState->formattingModelId());
        } catch (...) {
            // Formatting then fails for want of a model, and the segment goes out as it is.
        }
        if (!self || !appState) {
            co_return;
        }
        if (formattingService) {
            try {
                QCoro::Task<QString> formatting = formatText(segment, *profile, std::stop_token());
                text = co_await std::move(formatting);
            } catch (...) {
                text = segment;
            }
            if (!self || !appState) {
                co_return;
            }
        }
    }
    if (!textInjectionService) {
        co_return;
    }
    if (!text.endsWith(QLatin1Char(' '))) {
        text += QLatin1Char(' ');
    }
    co_await injectUnicode(text);
}

// ---- formatting

std::optional<FormattingProfile> TranscriptionCoordinator::formattingProfile() {
    if (!appState || !appState->formattingEnabled()) {
        return std::nullopt;
    }
    const std::optional<RunningApplication> app = frontmostApplication();
    if (!app || !app->bundleIdentifier) {
        return std::nullopt;
    }
    return appState->profile(app->bundleIdentifier);
}

QCoro::Task<QString> TranscriptionCoordinator::formattedOrRaw(QString text, FormattingProfile profile) {
    const QPointer<TranscriptionCoordinator> self(this);
    if (!appState || !formattingService) {
        co_return text;
    }
    try {
        co_await loadFormattingModel(appState->formattingModelId());
    } catch (...) {
        // Formatting then fails quickly for want of a model, and the raw text is used.
    }
    if (!self || !appState) {
        co_return text;
    }

    auto race = std::make_shared<FormattingRace>();
    std::stop_source cancel;
    std::function<QCoro::Task<QString>()> format = [self, text, profile,
                                                    stop = cancel.get_token()]() -> QCoro::Task<QString> {
        if (!self) {
            throw std::runtime_error("The coordinator is gone");
        }
        QCoro::Task<QString> formatting = self->formatText(text, profile, stop);
        co_return co_await std::move(formatting);
    };
    runFormatter(self, race, std::move(format));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [race] { race->settle(std::nullopt); });
    limit.start(formattingTimeLimit);

    co_await race->finished();
    limit.stop();
    // A generation still running stops at its next piece of output. The text does not wait for it: a runtime busy
    // with a long prompt emits nothing for a while, and the time limit is there so that the dictation arrives.
    cancel.request_stop();
    if (!self) {
        co_return text;
    }
    co_return race->result.value_or(text);
}

bool TranscriptionCoordinator::ownsRecording(quint64 take) const {
    return appState && take == recordingTake && appState->transcriptionState().isRecording();
}

QCoro::Task<void> TranscriptionCoordinator::abandonStart(QPointer<TranscriptionCoordinator> self, bool muted,
                                                         bool captureStarted) {
    coordinatorLog().info(QStringLiteral("Start superseded by a stop"));
    if (captureStarted && audioService) {
        try {
            co_await stopRecording();
        } catch (...) {
            // Nothing to report: the take was already given up.
        }
        if (!self) {
            co_return;
        }
    }
    // Restore undoes only the service's own mute, so a restore the stop already made is harmless here.
    if (muted && audioMuteService) {
        try {
            co_await restoreSystemAudio();
        } catch (const std::exception& e) {
            if (self) {
                Console::print(QStringLiteral("[Coordinator] Failed to restore system audio: ") +
                               QString::fromUtf8(e.what()));
            }
        }
    }
}

// ---- silent-microphone watchdog

void TranscriptionCoordinator::startMicWatchdog() {
    micWatchdogPeak = 0;
    micWatchdogTicks = 0;
    micWatchdog.start();
}

void TranscriptionCoordinator::cancelMicWatchdog() {
    micWatchdog.stop();
}

void TranscriptionCoordinator::micWatchdogTick() {
    if (!appState || !appState->transcriptionState().isRecording()) {
        cancelMicWatchdog();
        return;
    }
    micWatchdogPeak = std::max(micWatchdogPeak, appState->inputLevel());
    if (micWatchdogPeak > signalLevel) {
        cancelMicWatchdog();
        return;
    }
    if (++micWatchdogTicks < watchdogTicksBeforeWarning) {
        return;
    }
    // The recording goes on: only the hint appears.
    cancelMicWatchdog();
    setErrorMessage(::tr(QStringLiteral("error.micNoSignal")));
}

// ---- stop and process

QCoro::Task<void> TranscriptionCoordinator::handleHotkeyReleased() {
    const QPointer<TranscriptionCoordinator> self(this);
    coordinatorLog().info(QStringLiteral("handleHotkeyReleased called"));

    if (!appState || !audioService || !transcriptionService || !textInjectionService) {
        coordinatorLog().error(QStringLiteral("Missing dependencies in handleHotkeyReleased"));
        co_return;
    }

    const TranscriptionState current = appState->transcriptionState();
    coordinatorLog().info(QStringLiteral("Current state: %1"), {priv(current.description())});
    if (!current.isRecording()) {
        coordinatorLog().error(QStringLiteral("Not in recording state, skipping"));
        co_return;
    }

    cancelMicWatchdog();
    // From here the take is this stop's: a start still waiting on the mute or the capture gives up.
    ++recordingTake;

    const AudioData audio = co_await stopRecording();
    if (!self || !appState) {
        co_return;
    }

    // Read again now: switching the setting off during the recording skips the restore.
    if (appState->muteAudioWhileRecording() && audioMuteService) {
        std::exception_ptr failure;
        try {
            co_await restoreSystemAudio();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !appState) {
            co_return;
        }
        if (failure) {
            Console::print(QStringLiteral("[Coordinator] Failed to restore system audio: ") + describe(failure));
        }
    }

    const auto sampleCount = static_cast<qint64>(audio.samples.size());
    const double duration = audio.sampleRate > 0 ? double(sampleCount) / double(audio.sampleRate) : 0.0;
    coordinatorLog().info(QStringLiteral("Recording stopped, duration: %1s, samples: %2"),
                          {priv(QString::asprintf("%.2f", duration)), pub(QString::number(sampleCount))});

    // The take ends the way it began; a mode chosen meanwhile applies from the next take.
    const AppState::StreamingMode mode = std::exchange(takeMode, AppState::StreamingMode::never);
    if (mode != AppState::StreamingMode::never) {
        // The loop returns at its next check; at most one more pass, with its typing, completes.
        if (streamingTranscriber) {
            streamingTranscriber->running = false;
        }
        if (streamingTask) {
            QCoro::Task<void> loop = std::move(*streamingTask);
            streamingTask.reset();
            co_await std::move(loop);
            if (!self || !appState) {
                co_return;
            }
        }
        const QString language = appState->language();
        if (mode == AppState::StreamingMode::always) {
            QString tail;
            if (streamingTranscriber) {
                tail = co_await streamingTranscriber->finish(audio.samples, language);
            }
            if (!self || !appState) {
                co_return;
            }
            if (!tail.isEmpty()) {
                co_await injectUnicode(tail);
            }
        } else {
            QString segment;
            if (streamingTranscriber) {
                const qsizetype from = streamingTranscriber->lastWindowStart;
                segment = co_await streamingTranscriber->finishSegments(audio.samples, from, language);
            }
            if (!self || !appState) {
                co_return;
            }
            if (!segment.isEmpty()) {
                co_await injectSegment(segment);
            }
        }
        if (!self || !appState) {
            co_return;
        }
        setState(TranscriptionState::idle());
        setErrorMessage(std::nullopt);
        co_return;
    }

    if (duration < shortestRecordingSeconds) {
        setState(TranscriptionState::idle());
        setErrorMessage(::tr(QStringLiteral("error.tooShort")));
        co_return;
    }

    setState(TranscriptionState::transcribing());
    std::exception_ptr failure;
    QString text;
    try {
        text = co_await transcribe(audio, appState->language(), appState->vocabularyPrompt());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !appState) {
        co_return;
    }

    if (!failure) {
        coordinatorLog().info(QStringLiteral("Transcription result: %1 chars"),
                              {pub(QString::number(GraphemeClusters::split(text).size()))});
        appState->setLastTranscription(text);

        if (!text.isEmpty()) {
            if (const std::optional<FormattingProfile> profile = formattingProfile()) {
                setState(TranscriptionState::formatting());
                text = co_await formattedOrRaw(text, *profile);
                if (!self || !appState) {
                    co_return;
                }
            }
        }

        if (!text.isEmpty()) {
            appState->setLastTranscription(text);
            try {
                co_await injectText(text, appState->useSimulateKeypresses());
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self || !appState) {
                co_return;
            }
        }
        if (!failure) {
            setState(TranscriptionState::idle());
            setErrorMessage(std::nullopt);
            co_return;
        }
    }

    const QString description = describe(failure);
    setState(TranscriptionState::error(description));
    setErrorMessage(description);
    coordinatorLog().error(QStringLiteral("Transcription failed: %1"), {priv(description)});
    startErrorFallback();
}

QCoro::Task<void> TranscriptionCoordinator::handleCaptureFailed(QString description) {
    const QPointer<TranscriptionCoordinator> self(this);
    if (!appState || !appState->transcriptionState().isRecording()) {
        co_return;
    }
    Console::print(QStringLiteral("[Coordinator] Capture failed: ") + description);
    co_await handleHotkeyReleased();
    if (!self || !appState) {
        co_return;
    }
    // A failure of the processing itself is already shown; otherwise the capture's stays until the next press.
    if (!appState->transcriptionState().isError()) {
        setState(TranscriptionState::error(description));
        setErrorMessage(description);
    }
}

// ---- fall-back from an error

void TranscriptionCoordinator::startErrorFallback() {
    // Not stored: it is never cancelled, and a later error does not postpone it.
    runErrorFallback(appState);
}

QCoro::Task<void> TranscriptionCoordinator::runErrorFallback(QPointer<AppState> state) {
    co_await QCoro::sleepFor(errorFallbackDelay);
    if (state && state->transcriptionState().isError()) {
        // The message stays until the next dictation starts.
        state->setTranscriptionState(TranscriptionState::idle());
        qCDebug(lcDictation).noquote() << "state:" << TranscriptionState::idle().description();
    }
}
