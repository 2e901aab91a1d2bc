#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class AppState;
class AudioCaptureService;
class TranscriptionService;
class TextInjectionService;
class AudioMuteService;
class FormattingService;
class StreamingTranscriber;

// The recording and transcription state machine. Built last by AppState and wired by it. Main thread.
class TranscriptionCoordinator : public QObject {
    Q_OBJECT
public:
    explicit TranscriptionCoordinator(QObject* parent = nullptr);
    ~TranscriptionCoordinator() override;

    // Starts a dictation, or stops the running one. Never fails to its caller.
    QCoro::Task<void> handleHotkeyPressed();
    // Stops the recording and processes it.
    QCoro::Task<void> handleHotkeyReleased();

    // Weak: AppState owns the coordinator.
    QPointer<AppState> appState;
    AudioCaptureService* audioService = nullptr;
    TranscriptionService* transcriptionService = nullptr;
    TextInjectionService* textInjectionService = nullptr;
    AudioMuteService* audioMuteService = nullptr;
    FormattingService* formattingService = nullptr;
    StreamingTranscriber* streamingTranscriber = nullptr;
};
