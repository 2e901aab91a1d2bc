#include "Services/TranscriptionService.h"

#include "App/LogFile.h"
#include "Models/GraphemeClusters.h"
#include "Platform/Console.h"

#include "common/FormatError.h"
#include "common/hub/HubError.h"
#include "common/hub/RepositoryDownload.h"
#include "whisper/ModelDownload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent>

#include <QCoroFuture>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <stop_token>
#include <variant>

namespace {

const QString prefix = QStringLiteral("[TranscriptionService] ");

void print(const QString& message) {
    Console::print(prefix + message);
}

QString joinedText(const std::vector<QString>& texts) {
    QStringList parts;
    for (const auto& t : texts) {
        parts << t;
    }
    return parts.join(QLatin1Char(' ')).trimmed();
}

// Runs the engine on the worker with one flag that either stop raises; the engine polls it between steps.
std::vector<QString> transcribeUntil(SpeechRecognizer& model, const std::vector<float>& samples,
                                     const SpeechDecodingOptions& options, const std::stop_token& quit,
                                     const std::stop_token& superseded) {
    std::atomic<bool> cancel{false};
    const auto raise = [&cancel] { cancel.store(true); };
    const std::stop_callback onQuit(quit, raise);
    const std::stop_callback onSuperseded(superseded, raise);
    return model.transcribe(samples, options, cancel);
}

// Moves a folder; across file systems by copying, as a rename cannot.
void moveFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(from);
    } else if (ec) {
        throw std::filesystem::filesystem_error("cannot move", from, to, ec);
    }
}

} // namespace

TranscriptionService::TranscriptionService(QObject* parent)
    : TranscriptionService(SpeechEngine::createDefault(), parent) {}

TranscriptionService::TranscriptionService(std::unique_ptr<SpeechEngine> speechEngine, QObject* parent)
    : QObject(parent), engine(std::move(speechEngine)) {
    pool.setMaxThreadCount(1);
    // Engine work may wait on the network for minutes; the worker must not be reclaimed as idle meanwhile.
    pool.setExpiryTimeout(-1);
}

TranscriptionService::~TranscriptionService() {
    stop.request_stop();
    pool.waitForDone();
}

QCoro::Task<void> TranscriptionService::loadModel(QString modelName, std::optional<QString> modelRepo) {
    if (isLoadingValue || recognizer) {
        print(QStringLiteral("Skipping load - isLoading: ") + (isLoadingValue ? "true" : "false") +
              QStringLiteral(", recognizer exists: ") + (recognizer ? "true" : "false"));
        co_return;
    }
    isLoadingValue = true;
    Q_EMIT loadProgressStream(0.0);

    QElapsedTimer started;
    started.start();
    logProxySettings();
    Q_EMIT loadProgressStream(0.1);
    print(QStringLiteral("⏳ Loading model: ") + modelName + QStringLiteral("..."));

    const std::filesystem::path base = modelDownloadBase().toStdString();
    // A failure is its message and whether a download arrived damaged even after its one more try.
    using Outcome = std::variant<std::shared_ptr<SpeechRecognizer>, std::pair<QString, bool>>;
    const auto failure = [](const std::exception& e, const QString& message) {
        const auto* hub = dynamic_cast<const qm::hub::HubError*>(&e);
        return std::pair<QString, bool>(message, hub && hub->kind() == qm::hub::HubError::Kind::Corrupt);
    };
    auto work = [engine = engine, base, failure, variant = modelName.toStdString(),
                 repo = modelRepo ? std::optional<std::string>(modelRepo->toStdString()) : std::nullopt,
                 token = stop.get_token()]() -> Outcome {
        try {
            const auto folder = qm::whisper::ModelDownload::ensure(base, variant, repo, {}, token);
            try {
                return engine->load(folder, token);
            } catch (const qm::FormatError& malformed) {
                // A file changed after its download (a bad disk, an editor): the listing's hashes tell which, and
                // those are fetched once more. Anything else stays the load's own error.
                const std::vector<std::string> damaged = qm::hub::RepositoryDownload::setAsideDamaged(folder, token);
                if (damaged.empty()) {
                    throw;
                }
                QStringList names;
                for (const std::string& path : damaged) {
                    names << QString::fromStdString(path);
                }
                const QString repaired = names.join(QStringLiteral(", ")) +
                                         QStringLiteral(" did not match the hub's hash; set aside as .damaged");
                const QString repairLine = QStringLiteral("⚠️ ") + repaired + QStringLiteral(", downloading again");
                print(repairLine);
                // The user reads the repair back later in the log file, not on a console they never saw.
                logToFile(prefix + repairLine);
                try {
                    qm::whisper::ModelDownload::ensure(base, variant, repo, {}, token);
                    return engine->load(folder, token);
                } catch (const std::exception& e) {
                    return failure(e, QString::fromUtf8(e.what()) + QStringLiteral(" (") + repaired +
                                          QStringLiteral(" and downloaded again)"));
                }
            }
        } catch (const std::exception& e) {
            return failure(e, QString::fromUtf8(e.what()));
        }
    };
    QPointer<TranscriptionService> self(this);
    auto loading = QtConcurrent::run(&pool, std::move(work));
    Outcome outcome = co_await loading;
    if (!self) {
        co_return;
    }

    if (auto* loaded = std::get_if<std::shared_ptr<SpeechRecognizer>>(&outcome); loaded && *loaded) {
        recognizer = *loaded;
        currentModelNameValue = modelName;
        const auto folder = recognizer->modelFolder();
        const QString folderLine = QStringLiteral("📁 Model folder: ") + folder.value_or(QStringLiteral("unknown"));
        print(folderLine);
        logToFile(prefix + folderLine);
        Q_EMIT loadProgressStream(1.0);
        const QString doneLine = QStringLiteral("✅ Model ") + modelName + QStringLiteral(" loaded successfully in ") +
                                 QString::asprintf("%.2f", started.elapsed() / 1000.0) + QStringLiteral("s");
        print(doneLine);
        logToFile(prefix + doneLine);
        lastLoadArrivedDamagedValue = false;
        isLoadingValue = false;
        co_return;
    }

    const auto* failed = std::get_if<std::pair<QString, bool>>(&outcome);
    const QString error = failed ? failed->first : QStringLiteral("the engine returned no model");
    lastLoadArrivedDamagedValue = failed && failed->second;
    const QString failedLine = QStringLiteral("❌ Failed to load model ") + modelName + QStringLiteral(": ") + error;
    print(failedLine);
    logToFile(prefix + failedLine);
    if (modelName == smallestModel) {
        Q_EMIT loadProgressStream(-1.0);
        isLoadingValue = false;
        co_return;
    }
    const QString retryLine = QStringLiteral("🔄 Retrying with the smallest model...");
    print(retryLine);
    logToFile(prefix + retryLine);
    isLoadingValue = false;
    co_await loadModel(smallestModel, std::nullopt);
}

QCoro::Task<QString> TranscriptionService::transcribe(AudioData audio, QString language,
                                                      std::optional<QString> prompt) {
    if (!recognizer) {
        throw TranscriptionError::modelNotLoaded();
    }
    const double duration = audio.sampleRate > 0 ? double(audio.samples.size()) / audio.sampleRate : 0.0;
    if (duration < 0.5) {
        throw TranscriptionError::audioTooShort();
    }
    const float level = rms(audio.samples);
    const double seconds = double(audio.samples.size()) / 16000.0;
    print(QStringLiteral("🎤 Transcribing ") + QString::asprintf("%.1f", seconds) + QStringLiteral("s of audio (rms: ") +
          QString::asprintf("%.4f", double(level)) + QStringLiteral(") with model: ") +
          currentModelNameValue.value_or(QStringLiteral("unknown")));
    if (level < 0.01f) {
        print(QStringLiteral("🤫 Below speech threshold — treating as silence, no transcription"));
        co_return QString();
    }
    QElapsedTimer started;
    started.start();

    // The running transcription keeps the recogniser it started with, even if the model is unloaded meanwhile.
    std::shared_ptr<SpeechRecognizer> model = recognizer;
    std::optional<std::vector<int32_t>> tokens;
    if (prompt && !prompt->isEmpty()) {
        if (const auto begin = model->specialTokenBegin()) {
            tokens = vocabularyPromptTokens(
                *prompt, [&model](const QString& text) { return model->encode(text); }, *begin);
            print(QStringLiteral("📝 Custom vocabulary prompt: ") + QString::number(tokens->size()) +
                  QStringLiteral(" tokens from ") + QString::number(GraphemeClusters::count(*prompt)) +
                  QStringLiteral(" chars"));
        }
    }
    const SpeechDecodingOptions options = decodingOptions(language, tokens, 3, engine->maxTokenContext());
    // The engine's own error reaches the caller unchanged, so it crosses the thread as an exception_ptr.
    using Outcome = std::variant<std::vector<QString>, std::exception_ptr>;
    QPointer<TranscriptionService> self(this);
    // The future is made in a statement of its own: GCC 12 destroys a lambda temporary inside co_await twice.
    auto decoding =
        QtConcurrent::run(&pool, [model, samples = std::move(audio.samples), options, quit = stop.get_token()]() {
            try {
                return Outcome(transcribeUntil(*model, samples, options, quit, {}));
            } catch (...) {
                return Outcome(std::current_exception());
            }
        });
    Outcome outcome = co_await decoding;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        std::rethrow_exception(*error);
    }
    if (!self) {
        co_return QString();
    }
    const std::vector<QString>& texts = std::get<std::vector<QString>>(outcome);
    const double elapsed = std::max(started.elapsed() / 1000.0, 1e-6);
    print(QStringLiteral("⚡ Transcription completed in ") + QString::asprintf("%.2f", elapsed) +
          QStringLiteral("s (speed factor: ") + QString::asprintf("%.1f", seconds / elapsed) + QStringLiteral("x)"));
    const QString text = joinedText(texts);
    if (isHallucination(text)) {
        print(QStringLiteral("🚫 Dropped known non-speech hallucination (") +
              QString::number(GraphemeClusters::split(text).size()) + QStringLiteral(" chars)"));
        co_return QString();
    }
    co_return text;
}

QCoro::Task<QString> TranscriptionService::transcribeStreaming(std::vector<float> samples, QString language,
                                                               std::stop_token cancel) {
    if (!recognizer || samples.size() < 8000 || rms(samples) < 0.01f) {
        co_return QString();
    }
    std::shared_ptr<SpeechRecognizer> model = recognizer;
    const SpeechDecodingOptions options = decodingOptions(language, std::nullopt, 1, engine->maxTokenContext());
    auto decoding = QtConcurrent::run(&pool,
                                      [model, samples = std::move(samples), options, quit = stop.get_token(),
                                       cancel = std::move(cancel)]() -> std::optional<std::vector<QString>> {
                                          try {
                                              return transcribeUntil(*model, samples, options, quit, cancel);
                                          } catch (...) {
                                              return std::nullopt;
                                          }
                                      });
    const std::optional<std::vector<QString>> texts = co_await decoding;
    if (!texts) {
        co_return QString();
    }
    const QString text = joinedText(*texts);
    co_return isHallucination(text) ? QString() : text;
}

void TranscriptionService::unloadModel() {
    if (currentModelNameValue) {
        print(QStringLiteral("🗑️ Unloading model: ") + *currentModelNameValue);
    }
    recognizer.reset();
    currentModelNameValue.reset();
}

QString TranscriptionService::modelDownloadBase() {
    const QString newBase =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillmic");
    const QString oldBase =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/huggingface");
    const QString newModels = newBase + QStringLiteral("/models");
    const QString oldModels = oldBase + QStringLiteral("/models");
    if (QFileInfo::exists(newModels) || !QFileInfo::exists(oldModels)) {
        return newBase;
    }
    try {
        std::filesystem::create_directories(newBase.toStdString());
        moveFolder(oldModels.toStdString(), newModels.toStdString());
    } catch (const std::exception& e) {
        print(QStringLiteral("Cache migration failed (") + QString::fromUtf8(e.what()) +
              QStringLiteral("); keeping old location"));
        return oldBase;
    }
    print(QStringLiteral("Migrated model cache → ") + newModels);
    return newBase;
}

const QSet<QString>& TranscriptionService::hallucinationPhrases() {
    // Function-local static: built once, safely under concurrent first use.
    static const QSet<QString> phrases = {
        QStringLiteral("продолжение следует"),
        QStringLiteral("спасибо за просмотр"),
        QStringLiteral("спасибо за внимание"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("thank you for watching"),
        QStringLiteral("please subscribe"),
        QStringLiteral("субтитры сделал dimatorzok"),
        QStringLiteral("субтитры создавал dimatorzok"),
        QStringLiteral("субтитры делал dimatorzok"),
        QStringLiteral("субтитры добавил dimatorzok"),
        QStringLiteral("редактор субтитров асемкин корректор аегорова"),
        QStringLiteral("amaraorg"),
        QStringLiteral("subtitles by the amaraorg community"),
    };
    return phrases;
}

bool TranscriptionService::isHallucination(const QString& text) {
    static const QRegularExpression outside(QStringLiteral("[^a-zа-яё0-9 ]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString normalised = text.toLower();
    normalised.remove(outside);
    normalised.replace(spaces, QStringLiteral(" "));
    return hallucinationPhrases().contains(normalised.trimmed());
}

SpeechDecodingOptions TranscriptionService::decodingOptions(const QString& language,
                                                            std::optional<std::vector<int32_t>> prompt,
                                                            int fallbackCount, int maxTokenContext) {
    SpeechDecodingOptions o;
    o.language = language.isEmpty() ? std::nullopt : std::optional<QString>(language);
    o.detectLanguage = language.isEmpty();
    o.temperatureFallbackCount = fallbackCount;
    o.sampleLength = maxTokenContext;
    o.promptTokens = std::move(prompt);
    return o;
}

std::vector<int32_t> TranscriptionService::promptTokens(const std::vector<int32_t>& encoded,
                                                        int32_t specialTokenBegin) {
    std::vector<int32_t> kept;
    for (int32_t id : encoded) {
        if (id < specialTokenBegin) {
            kept.push_back(id);
        }
    }
    return kept;
}

std::vector<int32_t> TranscriptionService::vocabularyPromptTokens(const QString& prompt, const Encoder& encode,
                                                                  int32_t specialTokenBegin, size_t limit) {
    const QString text = QStringLiteral(" ") + prompt;
    const auto tail = [limit](std::vector<int32_t> kept) {
        if (kept.size() > limit) {
            kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(limit));
        }
        return kept;
    };
    // A space after a non-space starts a piece in Whisper's pre-tokenisation (the GPT-2 split), and byte-pair
    // merges never cross pieces: a tail cut there encodes to exactly the whole text's last tokens. Tokens take a
    // few characters each; the tail grows until it gives enough of them.
    for (qsizetype length = qsizetype(limit) * 16; length < text.size(); length *= 4) {
        qsizetype cut = text.size() - length;
        while (cut < text.size() && !(text[cut] == u' ' && !text[cut - 1].isSpace())) {
            ++cut;
        }
        if (cut >= text.size()) {
            continue;
        }
        std::vector<int32_t> kept = promptTokens(encode(text.mid(cut)), specialTokenBegin);
        if (kept.size() >= limit) {
            return tail(std::move(kept));
        }
    }
    return tail(promptTokens(encode(text), specialTokenBegin));
}

float TranscriptionService::rms(const std::vector<float>& samples) {
    if (samples.empty()) {
        return 0.0f;
    }
    double sum = 0.0;
    for (float s : samples) {
        sum += double(s) * double(s);
    }
    // Summed in double for long recordings; the level itself is a float, so that samples of 0.01f give 0.01f.
    return std::sqrt(float(sum / double(samples.size())));
}

QString TranscriptionService::withoutCredentials(const QString& value) {
    // scheme://user:password@host:port/... → scheme://host:port/...; also without a scheme.
    const qsizetype schemeEnd = value.indexOf(QStringLiteral("://"));
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype authorityEnd = value.indexOf(QLatin1Char('/'), authorityStart);
    if (authorityEnd < 0) {
        authorityEnd = value.size();
    }
    const qsizetype at = value.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart) {
        return value;
    }
    return value.left(authorityStart) + value.mid(at + 1);
}

void TranscriptionService::logProxySettings() const {
    bool printed = false;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "NO_PROXY"}) {
        if (qEnvironmentVariableIsSet(name)) {
            print(QStringLiteral("🌐 Environment ") + QLatin1String(name) + QStringLiteral(": ") +
                  withoutCredentials(qEnvironmentVariable(name)));
            printed = true;
        }
    }
    const auto systemProxy = [&](const QString& url, const QString& label) {
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
        for (const auto& proxy : proxies) {
            if (proxy.type() == QNetworkProxy::HttpProxy && !proxy.hostName().isEmpty()) {
                print(label + proxy.hostName() + QStringLiteral(":") + QString::number(proxy.port()));
                printed = true;
                return;
            }
        }
    };
    systemProxy(QStringLiteral("http://huggingface.co"), QStringLiteral("🌐 System HTTP Proxy: "));
    systemProxy(QStringLiteral("https://huggingface.co"), QStringLiteral("🌐 System HTTPS Proxy: "));
    if (!printed) {
        print(QStringLiteral("🌐 No proxy configured (direct connection)"));
    }
}

void TranscriptionService::logToFile(const QString& message) {
    LogFile::append(message);
}
