#pragma once

#include "App/AppState.h"
#include "Models/FormattingProfile.h"
#include "Models/TranscriptionState.h"
#include "Platform/FrontmostApplication.h"
#include "Services/AudioCaptureService.h"
#include "Services/AudioMuteService.h"
#include "Services/FormattingService.h"
#include "Services/StreamingTranscriber.h"
#include "Services/TextInjectionService.h"
#include "Services/TranscriptionService.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

// Turns presses of the recording shortcut into dictations: decides when to record, when to stop, whether a take
// is long enough and where the text goes, and reports every problem through AppState::errorMessage. The audio,
// recognition and insertion work is the services'.
//
// Main thread only. Each press runs as its own task, so calls overlap while one waits; the dictation state is the
// only guard between them: it becomes recording before the mute and the start are awaited (a second press then
// stops, and the first press gives up what it began), and transcribing before recognition (presses are then
// ignored).
//
// A push-to-toggle transcript may be rewritten by the formatting model under the frontmost application's profile,
// against a time limit. In the live modes (always, handsFree) the streaming transcriber's loop runs while recording
// and the coordinator types what it hands out; the stop ends the loop and types the rest.
class TranscriptionCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds watchdogTick{100};
    static constexpr int watchdogTicksBeforeWarning = 20;
    // A level counts as signal only when strictly above this.
    static constexpr float signalLevel = 0.02f;
    // Push-to-toggle takes shorter than this are not transcribed; exactly this long is.
    static constexpr double shortestRecordingSeconds = 0.5;
    static constexpr std::chrono::milliseconds errorFallbackDelay{3000};
    // Push-to-toggle only; hands-free segments are formatted without a limit.
    static constexpr std::chrono::milliseconds formattingTimeLimit{6000};

    explicit TranscriptionCoordinator(QObject* parent = nullptr);
    ~TranscriptionCoordinator() override;

    // Starts a dictation, or stops the running one. Never fails to its caller.
    QCoro::Task<void> handleHotkeyPressed();
    // Stops the recording and processes it; called by handleHotkeyPressed() only.
    QCoro::Task<void> handleHotkeyReleased();
    // The capture ended by itself while recording: the take so far is processed as at a stop, then the capture
    // failure is shown as the error state. Nothing when no recording runs. Never fails.
    QCoro::Task<void> handleCaptureFailed(QString description);

    // The formatted text, or the raw text when formatting fails or runs past the time limit. Never fails.
    QCoro::Task<QString> formattedOrRaw(QString text, FormattingProfile profile);
    // Formats (when a profile applies, without a time limit) and types one hands-free segment with one trailing
    // blank. Never fails.
    QCoro::Task<void> injectSegment(QString segment);

    // Filled by AppState's constructor (all but the last two). Weak: AppState owns the coordinator and the services.
    QPointer<AppState> appState;
    QPointer<AudioCaptureService> audioService;
    QPointer<TranscriptionService> transcriptionService;
    QPointer<TextInjectionService> textInjectionService;
    QPointer<AudioMuteService> audioMuteService;
    QPointer<FormattingService> formattingService;
    QPointer<StreamingTranscriber> streamingTranscriber;
    // The live-mode loop, when one runs.
    std::optional<QCoro::Task<void>> streamingTask;
    // Ticks while the silent-microphone watchdog runs. Owned here so that no pending wait outlives the coordinator.
    QTimer micWatchdog;

protected:
    // The services' operations as the state machine uses them. Tests override these to play the services' part;
    // the guards on the fields above stay where they are.
    virtual bool isSpeechModelLoaded() const;
    virtual QCoro::Task<void> muteSystemAudio();
    virtual QCoro::Task<void> restoreSystemAudio();
    virtual QCoro::Task<void> startRecording(std::optional<QString> preferredDeviceUID);
    virtual QCoro::Task<AudioData> stopRecording();
    virtual QCoro::Task<QString> transcribe(AudioData audio, QString language, std::optional<QString> prompt);
    virtual QCoro::Task<void> injectText(QString text, bool useSimulateKeypresses);
    virtual QCoro::Task<void> injectUnicode(QString text);
    virtual std::optional<RunningApplication> frontmostApplication();
    // Throws LocalLLMError; returns at once when the model is loaded or another load runs.
    virtual QCoro::Task<void> loadFormattingModel(QString modelId);
    // Throws FormattingError (or any error when the formatter is gone).
    virtual QCoro::Task<QString> formatText(QString raw, FormattingProfile profile, std::stop_token stop);

private:
    void setState(const TranscriptionState& state);
    void setErrorMessage(const std::optional<QString>& message);
    void startMicWatchdog();
    void cancelMicWatchdog();
    void micWatchdogTick();
    void startErrorFallback();
    // Whether the press that started take number `take` still holds the recording.
    bool ownsRecording(quint64 take) const;
    // Undoes what a superseded press did: the capture it began, then its mute.
    QCoro::Task<void> abandonStart(QPointer<TranscriptionCoordinator> self, bool muted, bool captureStarted);
    void startLiveMode();
    // The profile for the frontmost application, when formatting is on and that application has an identifier.
    std::optional<FormattingProfile> formattingProfile();

    static QCoro::Task<void> runErrorFallback(QPointer<AppState> state);
    static QCoro::Task<void> runAlways(QPointer<TranscriptionCoordinator> coordinator, QString language);
    static QCoro::Task<void> runHandsFree(QPointer<TranscriptionCoordinator> coordinator, QString language);
    static QCoro::Task<void> typeDelta(QPointer<TranscriptionCoordinator> coordinator, QString delta);

    // Counts the starts and the stops; a press owns the recording while the count is the one it set.
    quint64 recordingTake = 0;
    // The live mode the running take began in: its stop ends it that way, whatever the setting says meanwhile.
    AppState::StreamingMode takeMode = AppState::StreamingMode::never;
    std::unique_ptr<FrontmostApplication> frontmost;
    float micWatchdogPeak = 0;
    int micWatchdogTicks = 0;
};
