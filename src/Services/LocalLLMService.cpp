#include "Services/LocalLLMService.h"

#include "App/LogFile.h"
#include "Platform/Console.h"
#include "Platform/SystemLog.h"
#include "common/FormatError.h"
#include "common/hub/HubCache.h"
#include "llm/Model.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace {

const SystemLog& log() {
    static const SystemLog logger(QStringLiteral("tech.zembo.app"), QStringLiteral("LocalLLM"));
    return logger;
}

// The files the runtime reads; weights may be one file or shards with their index.
std::vector<qm::hub::HubFile> modelFiles(const qm::hub::RepoListing& listing) {
    std::vector<qm::hub::HubFile> picked;
    for (const auto& f : listing.files) {
        const bool wanted = f.path == "config.json" || f.path == "tokenizer.json" ||
                            f.path == "tokenizer_config.json" || f.path == "generation_config.json" ||
                            f.path == "model.safetensors.index.json" ||
                            (f.path.find('/') == std::string::npos && f.path.ends_with(".safetensors"));
        if (wanted) {
            picked.push_back(f);
        }
    }
    for (const char* required : {"config.json", "tokenizer.json", "tokenizer_config.json"}) {
        if (!listing.find(required)) {
            throw qm::hub::HubError(qm::hub::HubError::Kind::NotFound,
                                    listing.repo + " has no " + required + " at its main revision");
        }
    }
    return picked;
}

} // namespace

LocalLLMService::LocalLLMService(QObject* parent) : QObject(parent) {
    worker.setMaxThreadCount(1);
}

LocalLLMService::~LocalLLMService() {
    quit.request_stop();
    worker.waitForDone();
}

QCoro::Task<void> LocalLLMService::loadModel(QString modelId) {
    if (modelContainerValue && currentModelIdValue && *currentModelIdValue == modelId) {
        log().info(QStringLiteral("LLM model already loaded: %1"), {priv(modelId)});
        co_return;
    }
    if (isLoadingValue) {
        log().error(QStringLiteral("LLM model already loading, skipping"));
        co_return;
    }
    isLoadingValue = true;
    Q_EMIT loadProgressStream(0.05);
    log().info(QStringLiteral("Loading LLM model: %1"), {priv(modelId)});
    QElapsedTimer timer;
    timer.start();
    if (modelContainerValue) {
        modelContainerValue.reset();
        currentModelIdValue.reset();
    }
    Q_EMIT loadProgressStream(0.1);

    QPointer<LocalLLMService> self(this);
    const std::string repo = modelId.toStdString();
    const auto onProgress = [self](double fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, fraction] {
                if (self) {
                    Q_EMIT self->loadProgressStream(0.1 + 0.9 * fraction);
                }
            },
            Qt::QueuedConnection);
    };
    // The work reports its failure in the result: an exception thrown across co_await is lost by this compiler's
    // coroutine frames, and temporaries inside a co_await expression may be destroyed twice.
    struct Loaded {
        std::shared_ptr<qm::llm::Model> model;
        QString failure;
    };
    const auto onRepair = [self](QString files) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, files] {
                if (self) {
                    self->setRepairedFiles(files);
                }
            },
            Qt::QueuedConnection);
    };
    const auto job = [repo, onProgress, onRepair, stop = quit.get_token()]() -> Loaded {
        try {
            const qm::hub::HubCache cache;
            const auto download = [&] {
                return cache.download(qm::hub::HubClient{}, {repo, "main", modelFiles}, onProgress, stop);
            };
            std::filesystem::path folder;
            const auto local =
                cache.localSnapshot(repo, "main", {"config.json", "tokenizer.json", "tokenizer_config.json"});
            if (local && std::filesystem::exists(*local / "model.safetensors")) {
                folder = *local;
                onProgress(1.0);
            } else {
                folder = download();
            }
            try {
                return {qm::llm::Model::load(folder, 0), {}};
            } catch (const qm::FormatError&) {
                // A cached file changed after its download (a bad disk, an editor): its blob's hash tells, and it
                // is fetched once more. A model that is malformed as the hub serves it stays the load's error.
                const std::vector<std::string> damaged = cache.setAsideDamaged(repo, folder, stop);
                if (damaged.empty()) {
                    throw;
                }
                QStringList names;
                for (const std::string& path : damaged) {
                    names << QString::fromStdString(path);
                }
                onRepair(names.join(QStringLiteral(", ")));
                return {qm::llm::Model::load(download(), 0), {}};
            }
        } catch (const std::exception& e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    };
    QFuture<Loaded> future = QtConcurrent::run(&worker, job);
    Loaded result = co_await future;
    std::shared_ptr<qm::llm::Model> loaded = std::move(result.model);
    QString failure = result.failure;
    if (!self) {
        co_return;
    }
    if (!loaded) {
        if (failure.isEmpty()) {
            failure = QStringLiteral("unknown error");
        }
        Q_EMIT loadProgressStream(0.0);
        log().error(QStringLiteral("Failed to load LLM model: %1"), {priv(failure)});
        isLoadingValue = false;
        throw LocalLLMError::modelLoadFailed(failure);
    }
    modelContainerValue = std::move(loaded);
    currentModelIdValue = modelId;
    setRepairedFiles(std::nullopt);
    Q_EMIT loadProgressStream(1.0);
    log().info(QStringLiteral("LLM model loaded in %1s: %2"),
               {priv(QString::number(double(timer.elapsed()) / 1000.0, 'f', 2)), priv(modelId)});
    isLoadingValue = false;
}

void LocalLLMService::setRepairedFiles(std::optional<QString> files) {
    if (files) {
        const QString line = QStringLiteral("[LocalLLMService] ⚠️ ") + *files +
                             QStringLiteral(" did not match the hub's hash; set aside as .damaged, downloading again");
        Console::print(line);
        LogFile::append(line);
    }
    repairedFilesValue = std::move(files);
    Q_EMIT repairedFilesChanged();
}

void LocalLLMService::unloadModel() {
    modelContainerValue.reset();
    currentModelIdValue.reset();
}

QCoro::Task<QString> LocalLLMService::generate(QString prompt, int maxTokens, bool stopOnNewline,
                                               std::stop_token stop) {
    if (!modelContainerValue) {
        throw LocalLLMError::modelNotLoaded();
    }
    // The generation keeps its own reference, so a load of another model meanwhile does not pull it away.
    std::shared_ptr<qm::llm::Model> model = modelContainerValue;
    struct Outcome {
        QString text;
        bool cancelled = false;
        QString error;
    };
    const auto job = [model, prompt, maxTokens, stopOnNewline, stop, quitting = quit.get_token(), seed = samplingSeed] {
        Outcome o;
        // The caller's cancellation or the service's end, whichever comes first.
        std::stop_source ended;
        const std::stop_callback onCancel(stop, [&ended] { ended.request_stop(); });
        const std::stop_callback onQuit(quitting, [&ended] { ended.request_stop(); });
        const std::stop_token cancelled = ended.get_token();
        try {
            qm::llm::GenerationParams params;
            params.maxTokens = maxTokens;
            params.temperature = 0.6f;
            params.topP = 1.0f;
            params.topK = 0;
            params.minP = 0.0f;
            params.repetitionContextSize = 20;
            params.presenceContextSize = 20;
            params.frequencyContextSize = 20;
            params.prefillStepSize = 512;
            params.seed = seed;
            const std::string rendered = model->renderChat(prompt.toStdString());
            std::string gathered;
            const auto onChunk = [&](std::string_view chunk) {
                if (cancelled.stop_requested()) {
                    return false;
                }
                gathered.append(chunk);
                return !(stopOnNewline && gathered.find('\n') != std::string::npos);
            };
            model->generate(rendered, params, onChunk, cancelled);
            // Also when the generation ended without another chunk after the cancel.
            o.cancelled = cancelled.stop_requested();
            o.text = QString::fromStdString(gathered);
        } catch (const std::exception& e) {
            o.error = QString::fromUtf8(e.what());
        }
        return o;
    };
    QFuture<Outcome> future = QtConcurrent::run(&worker, job);
    Outcome outcome = co_await future;
    if (outcome.cancelled) {
        outcome.error = QStringLiteral("The operation was cancelled");
    }
    if (!outcome.error.isEmpty()) {
        log().error(QStringLiteral("LLM generation failed: %1"), {priv(outcome.error)});
        throw LocalLLMError::generationFailed(outcome.error);
    }
    co_return outcome.text;
}
