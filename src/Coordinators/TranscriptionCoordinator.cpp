#include "Coordinators/TranscriptionCoordinator.h"

#include "App/AppState.h"
#include "Platform/Console.h"
#include "Platform/SystemLog.h"
#include "Services/AudioMuteService.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "Services/TextInjectionService.h"
#include "Services/TranscriptionService.h"

#include <QLoggingCategory>

#include <QCoroTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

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

} // namespace

TranscriptionCoordinator::TranscriptionCoordinator(QObject* parent) : QObject(parent) {}

TranscriptionCoordinator::~TranscriptionCoordinator() {
    cancelMicWatchdog();
}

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
    cancelMicWatchdog();
    std::stop_source stop;
    micWatchdog = stop;
    runMicWatchdog(this, appState, stop.get_token());
}

void TranscriptionCoordinator::cancelMicWatchdog() {
    if (micWatchdog) {
        micWatchdog->request_stop();
        micWatchdog.reset();
    }
}

QCoro::Task<void> TranscriptionCoordinator::runMicWatchdog(QPointer<TranscriptionCoordinator> coordinator,
                                                           QPointer<AppState> state, std::stop_token stop) {
    float peak = 0;
    int ticks = 0;
    while (true) {
        co_await QCoro::sleepFor(watchdogTick);
        if (stop.stop_requested() || !coordinator || !state) {
            co_return;
        }
        if (!state->transcriptionState().isRecording()) {
            co_return;
        }
        peak = std::max(peak, state->inputLevel());
        if (peak > signalLevel) {
            co_return;
        }
        if (++ticks < watchdogTicksBeforeWarning) {
            continue;
        }
        // The recording goes on: only the hint appears.
        coordinator->setErrorMessage(::tr(QStringLiteral("error.micNoSignal")));
        co_return;
    }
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
        coordinatorLog().info(QStringLiteral("Transcription result: %1 chars"), {pub(QString::number(text.size()))});
        appState->setLastTranscription(text);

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
