#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

class AudioCaptureService;
class TranscriptionService;

// The two live modes while the microphone still records. always: every 0.7 s the whole take is transcribed again
// and the text two consecutive transcripts agree on is handed out as it grows. handsFree: every 0.2 s the take is
// tested for a pause; at a pause, or when the stretch gets long, the new stretch is cut off, transcribed and handed
// on. It types nothing itself: the coordinator does, with what the callbacks and the finishing calls give it.
//
// Main thread; `running` is read and written only there. Each loop sleeps first and then works, so a tick lasts its
// interval plus the time its pass took.
class StreamingTranscriber : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds alwaysTick{700};
    static constexpr std::chrono::milliseconds handsFreeTick{200};
    static constexpr qsizetype silenceWindow = 3200;
    static constexpr float silenceThreshold = 0.01f;
    static constexpr int silentTicksForPause = 3;
    // A pause cut needs more than this many new samples (0.5 s at 16 kHz).
    static constexpr qsizetype pauseCutSamples = 8000;
    // A stretch of this many samples (4 s) or more is cut whatever the level.
    static constexpr qsizetype longestStretch = 64000;

    StreamingTranscriber(AudioCaptureService* audio, TranscriptionService* transcription, QObject* parent = nullptr);
    ~StreamingTranscriber() override;

    // always: hands each growth of the agreed text to onDelta; returns once `running` is found false.
    QCoro::Task<void> run(QString language, std::function<void(const QString&)> onDelta);
    // What the final pass over the whole take adds to what was handed out; nothing already typed is taken back.
    QCoro::Task<QString> finish(std::vector<float> samples, QString language);
    // handsFree: waits for onSegment for every non-empty segment; returns once `running` is found false.
    QCoro::Task<void> runSegments(QString language, std::function<QCoro::Task<void>(QString)> onSegment);
    // The transcript of the take from `from` (clamped to the take) on.
    QCoro::Task<QString> finishSegments(std::vector<float> fullSamples, qsizetype from, QString language);

    // Empties what a previous live recording left.
    void reset();

    // The longest common beginning, compared by user-perceived characters under canonical equivalence; taken from
    // the first text.
    static QString commonPrefix(const QString& first, const QString& second);

    struct SegmentDecision {
        int silentTicks = 0;
        bool cut = false;
    };
    // One hands-free tick: whether to cut, and the silent-tick count it leaves.
    static SegmentDecision segmentCut(bool silent, int silentTicksBefore, qsizetype newSamples);

    // always: everything handed out so far in this recording; after finish, the final transcript.
    QString injected;
    // always: the last non-empty transcript of a tick.
    QString lastFull;
    // Cleared to end a live loop; the loop notices it at its next check.
    bool running = false;
    // handsFree: where the not yet transcribed stretch of the capture buffer begins.
    qsizetype lastWindowStart = 0;

protected:
    // The capture and speech services' part, and the tick; tests override these.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration);
    virtual std::pair<std::vector<float>, qsizetype> snapshot(qsizetype fromIndex) const;
    virtual qsizetype currentSampleCount() const;
    virtual float recentRMS(qsizetype sampleCount) const;
    virtual QCoro::Task<QString> transcribeStreaming(std::vector<float> samples, QString language);

private:
    AudioCaptureService* audio;
    TranscriptionService* transcription;
};
