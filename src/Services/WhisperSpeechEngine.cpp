#include "Services/WhisperSpeechEngine.h"

#include "whisper/Recognizer.h"

namespace {

class WhisperSpeechRecognizer : public SpeechRecognizer {
public:
    explicit WhisperSpeechRecognizer(std::unique_ptr<qm::whisper::Recognizer> r) : recognizer(std::move(r)) {}

    std::optional<QString> modelFolder() const override {
        return QString::fromStdString(recognizer->modelFolder().string());
    }
    std::optional<int32_t> specialTokenBegin() const override { return recognizer->specialTokenBegin(); }
    std::vector<int32_t> encode(const QString& text) const override {
        return recognizer->tokenizer()->encode(text.toStdString());
    }
    std::vector<QString> transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& o,
                                    const std::atomic<bool>& cancel) override {
        qm::whisper::DecodingOptions d;
        d.task = o.translate ? qm::whisper::Task::Translate : qm::whisper::Task::Transcribe;
        if (o.language) {
            d.language = o.language->toStdString();
        }
        d.detectLanguage = o.detectLanguage;
        d.temperature = o.temperature;
        d.temperatureIncrementOnFallback = o.temperatureIncrementOnFallback;
        d.temperatureFallbackCount = o.temperatureFallbackCount;
        d.sampleLength = o.sampleLength;
        d.topK = o.topK;
        d.usePrefillPrompt = o.usePrefillPrompt;
        d.skipSpecialTokens = o.skipSpecialTokens;
        d.withoutTimestamps = o.withoutTimestamps;
        d.promptTokens = o.promptTokens.value_or(std::vector<int32_t>{});
        d.suppressBlank = o.suppressBlank;
        d.compressionRatioThreshold = o.compressionRatioThreshold;
        d.logProbThreshold = o.logProbThreshold;
        d.firstTokenLogProbThreshold = o.firstTokenLogProbThreshold;
        d.noSpeechThreshold = o.noSpeechThreshold;
        // Word timestamps stay off and no clip ranges are given, so the engine needs no counterpart for them.
        std::vector<QString> texts;
        for (const auto& result : recognizer->transcribe(samples, d, &cancel)) {
            texts.push_back(QString::fromStdString(result.text));
        }
        return texts;
    }

private:
    std::unique_ptr<qm::whisper::Recognizer> recognizer;
};

} // namespace

std::unique_ptr<SpeechEngine> SpeechEngine::createDefault() {
    return std::make_unique<WhisperSpeechEngine>();
}

std::shared_ptr<SpeechRecognizer> WhisperSpeechEngine::load(const std::filesystem::path& folder, std::stop_token) {
    qm::whisper::LoadOptions options;
    options.prewarm = true;
    return std::make_shared<WhisperSpeechRecognizer>(qm::whisper::Recognizer::load(folder, options));
}

int WhisperSpeechEngine::maxTokenContext() const {
    return qm::whisper::Recognizer::maxTokenContext;
}
