#include "Services/AudioCaptureService.h"

#include "Platform/Console.h"
#include "Services/AudioCaptureError.h"
#include "Services/AudioDeviceService.h"
#include "Services/AudioEngineError.h"
#include "Services/AudioLevelSmoothing.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cmath>

struct AudioCaptureService::Prepared {
    std::shared_ptr<AudioInput> engine;
    std::optional<AudioInput::Error> engineError;
    bool formatError = false;
};

AudioCaptureService::AudioCaptureService(std::unique_ptr<AudioSystem> system, QObject* parent)
    : QObject(parent), system(std::move(system)) {
    worker.setMaxThreadCount(1);
}

AudioCaptureService::~AudioCaptureService() {
    worker.waitForDone();
    // After stop() no handler runs any more, so nothing posts to this object once it is gone.
    if (audioEngine != nullptr) {
        audioEngine->removeTap();
        audioEngine->stop();
    }
}

QCoro::Task<void> AudioCaptureService::startRecording(std::optional<QString> preferredDeviceUID) {
    if (isCurrentlyRecording || isStarting) {
        throw AudioCaptureError::alreadyRecording();
    }
    auto turn = co_await turns.take();
    if (isCurrentlyRecording) {
        throw AudioCaptureError::alreadyRecording();
    }
    audioBuffers.clear();
    isStarting = true;
    const quint64 generation = ++recordingGeneration;
    AudioSystem* audioSystem = system.get();

    // Handlers run on the stream's thread; they only post to this object, which stops the stream before it
    // goes away.
    AudioInput::BlockHandler onBlock = [this, generation](std::vector<float>&& samples) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, list = std::move(samples)]() mutable { appendSamples(generation, std::move(list)); },
            Qt::QueuedConnection);
    };
    AudioInput::FailureHandler onFailure = [this, generation](const AudioInput::Error& error) {
        QString message = error.message;
        QMetaObject::invokeMethod(
            this, [this, generation, message] { engineFailed(generation, message); }, Qt::QueuedConnection);
    };

    QPointer<AudioCaptureService> self(this);
    // The future is made in its own statement: GCC 12 destroys the captures of a lambda written inside a
    // co_await expression twice.
    QFuture<Prepared> preparing = QtConcurrent::run(&worker, [audioSystem, preferredDeviceUID, onBlock, onFailure] {
        Prepared result;
        std::shared_ptr<AudioInput> engine = audioSystem->createInput();
        if (preferredDeviceUID && !preferredDeviceUID->isEmpty()) {
            const QString& uid = *preferredDeviceUID;
            if (AudioDeviceService::deviceID(uid, *audioSystem)) {
                if (int status = engine->setDevice(uid); status != 0) {
                    Console::print(QStringLiteral("[AudioCapture] Failed to set input device %1 (err %2); using "
                                                  "system default")
                                       .arg(uid)
                                       .arg(status));
                }
            } else {
                Console::print(
                    QStringLiteral("[AudioCapture] Preferred input device %1 not found; using system default")
                        .arg(uid));
            }
        }
        AudioInput::Format input = engine->inputFormat();
        bool readable = input.sampleRate > 0 && input.channels > 0;
        bool needsConverter = input.sampleRate != targetSampleRate || input.channels != 1;
        std::optional<double> convertTo = needsConverter ? std::optional<double>(targetSampleRate) : std::nullopt;
        // Samples at the wrong rate would be transcribed as garbage, so a readable input that cannot be
        // converted fails the start. An unreadable one goes on to start(), whose error says why.
        if (!engine->installTap(tapBufferFrames, convertTo, onBlock) && readable) {
            result.formatError = true;
            return result;
        }
        if (auto error = engine->start(onFailure)) {
            result.engineError = error;
            return result;
        }
        result.engine = std::move(engine);
        return result;
    });
    Prepared prepared = co_await preparing;
    if (!self) {
        co_return;
    }
    isStarting = false;
    if (prepared.formatError) {
        throw AudioCaptureError::formatError();
    }
    if (prepared.engineError) {
        throw AudioEngineError(prepared.engineError->code, prepared.engineError->message);
    }
    audioEngine = std::move(prepared.engine);
    isCurrentlyRecording = true;
}

QCoro::Task<AudioData> AudioCaptureService::stopRecording() {
    auto turn = co_await turns.take();
    QPointer<AudioCaptureService> self(this);
    if (audioEngine != nullptr) {
        // Everything the microphone gave until now belongs to the take: the stream hands on its tail while the
        // service still counts as recording, and the blocks it posted are appended before the take is cut.
        std::shared_ptr<AudioInput> engine = std::move(audioEngine);
        QFuture<void> stopping = QtConcurrent::run(&worker, [engine] {
            engine->stop();
            engine->removeTap();
        });
        engine.reset();
        co_await stopping;
        if (!self) {
            co_return AudioData{};
        }
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    isCurrentlyRecording = false;
    AudioData data{std::move(audioBuffers), static_cast<int>(targetSampleRate)};
    audioBuffers = {};
    smoothedLevel = 0;
    Q_EMIT levelStream(0);
    co_return data;
}

void AudioCaptureService::stopRecordingNow() {
    // A start under way ends within the sound server's time limits.
    worker.waitForDone();
    if (std::shared_ptr<AudioInput> engine = std::move(audioEngine)) {
        engine->removeTap();
        engine->stop();
    }
    isCurrentlyRecording = false;
    audioBuffers = {};
}

qsizetype AudioCaptureService::currentSampleCount() const {
    return static_cast<qsizetype>(audioBuffers.size());
}

std::pair<std::vector<float>, qsizetype> AudioCaptureService::snapshot(qsizetype fromIndex) const {
    qsizetype count = currentSampleCount();
    qsizetype from = std::max<qsizetype>(fromIndex, 0);
    if (from >= count) {
        return {{}, count};
    }
    return {std::vector<float>(audioBuffers.begin() + from, audioBuffers.end()), count};
}

float AudioCaptureService::recentRMS(qsizetype sampleCount) const {
    qsizetype n = std::min<qsizetype>(sampleCount, currentSampleCount());
    if (n <= 0) {
        return 0;
    }
    return AudioLevelSmoothing::rms(audioBuffers.data() + (currentSampleCount() - n), static_cast<std::size_t>(n));
}

void AudioCaptureService::appendSamples(quint64 generation, std::vector<float> samples) {
    if (generation != recordingGeneration || !(isCurrentlyRecording || isStarting)) {
        return;
    }
    audioBuffers.insert(audioBuffers.end(), samples.begin(), samples.end());
    for (float level : AudioLevelSmoothing::captureLevels(smoothedLevel, samples)) {
        Q_EMIT levelStream(level);
    }
}

void AudioCaptureService::engineFailed(quint64 generation, const QString& message) {
    if (generation != recordingGeneration || !isCurrentlyRecording) {
        return;
    }
    // The take so far stays in the buffer for stopRecording; the next start reports what is wrong.
    Console::print(QStringLiteral("[AudioCapture] Recording ended early: %1").arg(message));
    isCurrentlyRecording = false;
    smoothedLevel = 0;
    Q_EMIT levelStream(0);
    dropEngine();
    Q_EMIT recordingFailed(message);
}

void AudioCaptureService::dropEngine() {
    if (audioEngine == nullptr) {
        return;
    }
    std::shared_ptr<AudioInput> engine = std::move(audioEngine);
    worker.start([engine] {
        engine->removeTap();
        engine->stop();
    });
}
