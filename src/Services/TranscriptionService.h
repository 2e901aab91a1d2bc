#pragma once

#include "Services/AudioCaptureService.h"
#include "Services/SpeechDecodingOptions.h"
#include "Services/SpeechEngine.h"
#include "Services/SpeechRecognizer.h"
#include "Services/TranscriptionError.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// Speech recognition with one loaded Whisper model: downloads and loads it (one fallback to the smallest model),
// keeps the models under modelDownloadBase(), and turns recordings into text. Lives on the main thread; the
// blocking engine work runs on its own one-thread pool, so two calls never run engine work at once.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    static inline const QString smallestModel = QStringLiteral("distil-whisper_distil-large-v3_turbo");

    explicit TranscriptionService(QObject* parent = nullptr);
    // Tests pass their own engine.
    explicit TranscriptionService(std::unique_ptr<SpeechEngine> engine, QObject* parent = nullptr);
    ~TranscriptionService() override;

    bool isLoading() const { return isLoadingValue; }
    std::optional<QString> currentModelName() const { return currentModelNameValue; }
    bool isModelLoaded() const { return recognizer != nullptr; }
    std::optional<QString> loadedModelName() const { return currentModelNameValue; }
    // Whether the last load that ended failed because a download arrived damaged twice, not for want of a
    // connection.
    bool lastLoadArrivedDamaged() const { return lastLoadArrivedDamagedValue; }

    // Never fails to its caller; a final failure is reported only as the progress value -1.
    QCoro::Task<void> loadModel(QString modelName, std::optional<QString> modelRepo);
    // Throws TranscriptionError (modelNotLoaded, audioTooShort) and passes the engine's errors through.
    QCoro::Task<QString> transcribe(AudioData audio, QString language, std::optional<QString> prompt);
    // Quiet best effort for the live modes: every failure is "". A pass whose `cancel` is requested (a newer pass
    // supersedes it) ends within one decoder step and gives "".
    QCoro::Task<QString> transcribeStreaming(std::vector<float> samples, QString language, std::stop_token cancel = {});
    void unloadModel();

    // The folder given to the engine: $XDG_DATA_HOME/Quillmic, after moving an older "huggingface/models" of the
    // documents folder into it once; the old base when that move fails.
    static QString modelDownloadBase();
    static bool isHallucination(const QString& text);

    // Decision rules, public for their tests.
    static SpeechDecodingOptions decodingOptions(const QString& language, std::optional<std::vector<int32_t>> prompt,
                                                 int fallbackCount, int maxTokenContext);
    static std::vector<int32_t> promptTokens(const std::vector<int32_t>& encoded, int32_t specialTokenBegin);
    // Whisper feeds at most this many prompt tokens, the last ones (half its text context, less one).
    static constexpr size_t promptTokenLimit = 223;
    using Encoder = std::function<std::vector<int32_t>(const QString&)>;
    // The ordinary tokens of " " + prompt that Whisper uses: the last `limit` of them, the same as when the whole
    // text is encoded, yet only a tail of it is encoded, so that a vast vocabulary costs what a short one does.
    static std::vector<int32_t> vocabularyPromptTokens(const QString& prompt, const Encoder& encode,
                                                       int32_t specialTokenBegin, size_t limit = promptTokenLimit);
    static float rms(const std::vector<float>& samples);
    static QString withoutCredentials(const QString& proxyValue);

Q_SIGNALS:
    // Load progress: 0 and 0.1 when a load starts, 1 on success, -1 after the final failure.
    void loadProgressStream(double progress);

private:
    void logProxySettings() const;
    static void logToFile(const QString& message);
    static const QSet<QString>& hallucinationPhrases();

    std::shared_ptr<SpeechRecognizer> recognizer;
    bool isLoadingValue = false;
    bool lastLoadArrivedDamagedValue = false;
    std::optional<QString> currentModelNameValue;

    std::shared_ptr<SpeechEngine> engine;
    // Requested at destruction: ends a running load and stops a running transcription within one decoder step.
    std::stop_source stop;
    // Declared last so that it is destroyed first: it waits for the engine work that uses the members above.
    QThreadPool pool;
};
