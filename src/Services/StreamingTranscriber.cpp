#include "Services/StreamingTranscriber.h"

#include "Models/GraphemeClusters.h"

#include "Services/AudioCaptureService.h"
#include "Services/TranscriptionService.h"

#include <QTextBoundaryFinder>

#include <QCoroTimer>

#include <algorithm>

namespace {

qsizetype commonPrefixLength(const QStringList& first, const QStringList& second) {
    const qsizetype limit = std::min(first.size(), second.size());
    qsizetype n = 0;
    while (n < limit && (first[n] == second[n] || first[n].normalized(QString::NormalizationForm_C) ==
                                                      second[n].normalized(QString::NormalizationForm_C))) {
        ++n;
    }
    return n;
}

QString dropFirst(const QStringList& clusters, qsizetype count) {
    return clusters.mid(count).join(QString());
}

} // namespace

StreamingTranscriber::StreamingTranscriber(AudioCaptureService* audioService,
                                           TranscriptionService* transcriptionService, QObject* parent)
    : QObject(parent), audio(audioService), transcription(transcriptionService) {}

StreamingTranscriber::~StreamingTranscriber() = default;

void StreamingTranscriber::reset() {
    injected.clear();
    lastFull.clear();
    running = false;
    lastWindowStart = 0;
}

QString StreamingTranscriber::commonPrefix(const QString& first, const QString& second) {
    const QStringList a = GraphemeClusters::split(first);
    return a.mid(0, commonPrefixLength(a, GraphemeClusters::split(second))).join(QString());
}

StreamingTranscriber::SegmentDecision StreamingTranscriber::segmentCut(bool silent, int silentTicksBefore,
                                                                       qsizetype newSamples) {
    if (!silent) {
        return {0, newSamples >= longestStretch};
    }
    const int ticks = silentTicksBefore + 1;
    const bool cut = ticks >= silentTicksForPause ? newSamples > pauseCutSamples : newSamples >= longestStretch;
    return {ticks, cut};
}

// ---- the services' part

QCoro::Task<void> StreamingTranscriber::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

std::pair<std::vector<float>, qsizetype> StreamingTranscriber::snapshot(qsizetype fromIndex) const {
    if (audio == nullptr) {
        return {{}, 0};
    }
    return audio->snapshot(fromIndex);
}

qsizetype StreamingTranscriber::currentSampleCount() const {
    return audio != nullptr ? audio->currentSampleCount() : 0;
}

float StreamingTranscriber::recentRMS(qsizetype sampleCount) const {
    return audio != nullptr ? audio->recentRMS(sampleCount) : 0.0f;
}

QCoro::Task<QString> StreamingTranscriber::transcribeStreaming(std::vector<float> samples, QString language) {
    if (transcription == nullptr) {
        co_return QString();
    }
    co_return co_await transcription->transcribeStreaming(std::move(samples), std::move(language));
}

// ---- always

QCoro::Task<void> StreamingTranscriber::run(QString language, std::function<void(const QString&)> onDelta) {
    running = true;
    while (true) {
        co_await sleep(alwaysTick);
        if (!running) {
            co_return;
        }
        auto [samples, end] = snapshot(0);
        if (!samples.empty()) {
            const QString text = co_await transcribeStreaming(std::move(samples), language);
            if (!text.isEmpty()) {
                const QString stable = commonPrefix(text, lastFull);
                lastFull = text;
                const QStringList stableClusters = GraphemeClusters::split(stable);
                const QStringList injectedClusters = GraphemeClusters::split(injected);
                // Only forwards: nothing handed out is taken back, and a disagreeing tick hands out nothing.
                if (injectedClusters.size() < stableClusters.size() &&
                    commonPrefixLength(stableClusters, injectedClusters) == injectedClusters.size()) {
                    const QString delta = dropFirst(stableClusters, injectedClusters.size());
                    injected = stable;
                    if (!delta.isEmpty() && onDelta) {
                        onDelta(delta);
                    }
                }
            }
        }
        if (!running) {
            co_return;
        }
    }
}

QCoro::Task<QString> StreamingTranscriber::finish(std::vector<float> samples, QString language) {
    running = false;
    if (samples.empty()) {
        co_return QString();
    }
    const QString text = co_await transcribeStreaming(std::move(samples), std::move(language));
    if (text.isEmpty()) {
        co_return QString();
    }
    // What follows the common beginning goes behind the text already on screen; nothing is deleted.
    const QStringList textClusters = GraphemeClusters::split(text);
    const qsizetype typed = commonPrefixLength(textClusters, GraphemeClusters::split(injected));
    injected = text;
    co_return dropFirst(textClusters, typed);
}

// ---- handsFree

QCoro::Task<void> StreamingTranscriber::runSegments(QString language,
                                                    std::function<QCoro::Task<void>(QString)> onSegment) {
    running = true;
    const qsizetype start = currentSampleCount();
    lastWindowStart = start;
    qsizetype windowStart = start;
    int silentTicks = 0;
    while (true) {
        co_await sleep(handsFreeTick);
        if (!running) {
            co_return;
        }
        const bool silent = recentRMS(silenceWindow) < silenceThreshold;
        const SegmentDecision decision = segmentCut(silent, silentTicks, currentSampleCount() - windowStart);
        if (!decision.cut) {
            if (!running) {
                co_return;
            }
            silentTicks = decision.silentTicks;
            continue;
        }
        auto [segment, end] = snapshot(windowStart);
        // Before the transcription, so that the stop's remainder neither overlaps nor skips this segment.
        lastWindowStart = end;
        const QString text = co_await transcribeStreaming(std::move(segment), language);
        if (!text.isEmpty() && onSegment) {
            co_await onSegment(text);
        }
        if (!running) {
            co_return;
        }
        windowStart = end;
        silentTicks = 0;
    }
}

QCoro::Task<QString> StreamingTranscriber::finishSegments(std::vector<float> fullSamples, qsizetype from,
                                                          QString language) {
    const auto count = static_cast<qsizetype>(fullSamples.size());
    const qsizetype start = std::clamp<qsizetype>(from, 0, count);
    if (start >= count) {
        co_return QString();
    }
    std::vector<float> tail(fullSamples.begin() + start, fullSamples.end());
    co_return co_await transcribeStreaming(std::move(tail), std::move(language));
}
