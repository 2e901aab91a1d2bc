#include "whisper/Recognizer.h"

#include "common/FormatError.h"
#include "whisper/LogMel.h"
#include "whisper/WindowDecoder.h"

#include <cmath>
#include <stdexcept>

namespace qm::whisper {

namespace {

// Timestamps count 0.02 s: two 10 ms mel frames per encoder position.
constexpr int framesPerTimestamp = 2;

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

void checkSamples(std::span<const float> samples) {
    if (samples.empty()) {
        throw std::invalid_argument("no audio samples to transcribe");
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            throw std::invalid_argument("audio sample " + std::to_string(i) + " is not a finite number");
        }
    }
}

} // namespace

std::unique_ptr<Recognizer> Recognizer::load(const std::filesystem::path& modelFolder, const LoadOptions& options) {
    std::unique_ptr<Recognizer> r(new Recognizer());
    r->folder_ = modelFolder;
    std::error_code ec;
    if (!std::filesystem::is_directory(modelFolder, ec)) {
        throw FormatError(modelFolder.string() + ": model folder not found");
    }
    r->pool_ = std::make_unique<ThreadPool>(options.threads);
    r->threads_ = r->pool_->size();
    r->model_ = WhisperModel::load(modelFolder, options.windowPrecision, r->pool_.get());
    r->tokenizer_ = Tokenizer::fromFile(options.tokenizerFile.value_or(modelFolder / "tokenizer.json"));
    r->ids_ = GenerationConfig::fromFile(modelFolder / "generation_config.json", r->model_->config());
    // The tokenizer is the authority on special-token ids where it names them.
    auto lookup = [&](const char* token, int32_t& field) {
        if (auto id = r->tokenizer_.idOf(token)) {
            field = *id;
        }
    };
    lookup("<|endoftext|>", r->ids_.endOfText);
    lookup("<|startoftranscript|>", r->ids_.startOfTranscript);
    lookup("<|translate|>", r->ids_.translate);
    lookup("<|transcribe|>", r->ids_.transcribe);
    lookup("<|startoflm|>", r->ids_.startOfLm);
    lookup("<|startofprev|>", r->ids_.startOfPrev);
    lookup("<|nospeech|>", r->ids_.noSpeech);
    lookup("<|nocaptions|>", r->ids_.noSpeech);
    lookup("<|notimestamps|>", r->ids_.noTimestamps);
    lookup("<|0.00|>", r->ids_.timestampBegin);
    const int vocab = r->model_->config().vocabSize;
    for (int32_t id : {r->ids_.endOfText, r->ids_.startOfTranscript, r->ids_.noSpeech, r->ids_.noTimestamps}) {
        if (id < 0 || id >= vocab) {
            throw FormatError(modelFolder.string() + ": special token ids lie outside the model's vocabulary");
        }
    }
    if (r->tokenizer_.vocabSize() > size_t(vocab)) {
        throw FormatError(modelFolder.string() + ": tokenizer.json has more tokens than the model");
    }
    if (options.prewarm) {
        DecodingOptions warm;
        warm.language = "en";
        warm.sampleLength = 1;
        warm.temperatureFallbackCount = 0;
        std::vector<float> silence(sampleRate / 2, 0.0f);
        r->transcribe(silence, warm);
    }
    return r;
}

std::vector<std::pair<std::string, float>> Recognizer::detectLanguage(std::span<const float> samples16k) {
    checkSamples(samples16k);
    std::lock_guard lock(mutex_);
    const auto mel = logMelSpectrogram(samples16k, model_->config().melBands, *pool_);
    const auto audio = model_->encode(melWindow(mel, 0), *pool_);
    DecoderState state(*model_, audio, *pool_);
    return WindowDecoder(*model_, tokenizer_, ids_).detectLanguage(state);
}

std::vector<TranscriptionResult> Recognizer::transcribe(std::span<const float> samples16k,
                                                        const DecodingOptions& options,
                                                        const std::atomic<bool>* cancel) {
    checkSamples(samples16k);
    if (options.language && !ids_.languages.count(*options.language)) {
        throw std::invalid_argument("unknown language code \"" + *options.language + "\"");
    }
    std::lock_guard lock(mutex_);
    const WindowDecoder decoder(*model_, tokenizer_, ids_);
    const auto mel = logMelSpectrogram(samples16k, model_->config().melBands, *pool_);
    const int contentFrames = int(samples16k.size() / hopLength);
    std::mt19937 rng(options.seed);
    std::string language = options.language.value_or("en");
    bool languageKnown = options.language.has_value() || !options.detectLanguage;

    // Text tokens of the windows so far: the next window's prompt continues the caller's with them.
    std::vector<int32_t> previousText;
    const bool canCut = ids_.timestampBegin + 1 < model_->config().vocabSize;
    // The decoder never sees more than this much prompt (half its context), so more need not be kept.
    const size_t promptLimit = size_t(model_->config().textContext / 2);
    // Audio shorter than one hop still gets one window.
    const int totalFrames = std::max(contentFrames, 1);
    std::vector<TranscriptionResult> results;
    for (int seek = 0; seek < totalFrames;) {
        if (cancel && cancel->load()) {
            throw Cancelled();
        }
        const int segmentFrames = std::min(windowFrames, totalFrames - seek);
        // A window with more audio behind it is decoded with timestamps, so it can end where a segment ends
        // rather than at its fixed edge; the last window decodes as asked, as a take of one window does.
        const bool cut = canCut && seek + windowFrames < totalFrames;
        const DecodingOptions* windowOptions = &options;
        DecodingOptions continued;
        if (cut || !previousText.empty()) {
            continued = options;
            continued.withoutTimestamps = options.withoutTimestamps && !cut;
            continued.promptTokens.insert(continued.promptTokens.end(), previousText.begin(), previousText.end());
            windowOptions = &continued;
        }
        const auto audio = model_->encode(melWindow(mel, seek), *pool_);
        DecoderState state(*model_, audio, *pool_);
        if (!languageKnown) {
            // Detected once, on the first window, and kept for the rest of the recording.
            language = decoder.detectLanguage(state).front().first;
            languageKnown = true;
        }
        size_t sotIndex = 0;
        const auto initial = decoder.initialTokens(*windowOptions, language, sotIndex);
        auto [attempt, fallbacks] = decoder.decodeWithFallback(state, initial, sotIndex, *windowOptions, rng, cancel);
        if (isSilence(attempt, *windowOptions)) {
            seek += segmentFrames;
            continue;
        }
        const WindowCut windowCut =
            windowOptions->withoutTimestamps
                ? WindowCut{attempt.tokens.size(), segmentFrames}
                : cutAtLastBoundary(attempt.tokens, ids_.timestampBegin, segmentFrames, framesPerTimestamp);
        TranscriptionResult r;
        // Timestamps the caller did not ask for stay out of the result.
        const bool dropTimestamps = options.withoutTimestamps && !windowOptions->withoutTimestamps;
        for (size_t i = 0; i < windowCut.keep; ++i) {
            const int32_t id = attempt.tokens[i];
            if (!dropTimestamps || id < ids_.timestampBegin) {
                r.tokens.push_back(id);
            }
            if (id < ids_.endOfText) {
                previousText.push_back(id);
            }
        }
        // A hot attempt is likely a loop or a guess; carried on, it would lead the next window the same way.
        if (attempt.temperature > 0.5f) {
            previousText.clear();
        }
        if (previousText.size() > promptLimit) {
            previousText.erase(previousText.begin(), previousText.end() - std::ptrdiff_t(promptLimit));
        }
        r.text = trimmed(windowCut.keep == attempt.tokens.size() ? attempt.text
                                                                 : decoder.textOf(r.tokens, options.skipSpecialTokens));
        r.language = language;
        r.start = double(seek) * hopLength / sampleRate;
        r.end = double(seek + windowCut.frames) * hopLength / sampleRate;
        r.temperature = attempt.temperature;
        r.fallbacks = fallbacks;
        r.avgLogProb = attempt.avgLogProb;
        r.firstTokenLogProb = attempt.firstTokenLogProb;
        r.noSpeechProb = attempt.noSpeechProb;
        r.compressionRatio = attempt.compressionRatio;
        results.push_back(std::move(r));
        seek += windowCut.frames;
    }
    return results;
}

} // namespace qm::whisper
