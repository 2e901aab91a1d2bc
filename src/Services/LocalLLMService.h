#pragma once

#include "Services/LocalLLMError.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace qm::llm {
class Model;
}

// The one formatting language model: downloads it into the shared hub cache, loads it into our runtime, keeps it,
// and runs one streamed generation at a time. Lives on the main thread; downloading, loading and generating run
// on the service's own one-thread pool.
class LocalLLMService : public QObject {
    Q_OBJECT
public:
    explicit LocalLLMService(QObject* parent = nullptr);
    // Stops a running download and generation, then waits for them: a step, not the rest of a 2 GB download.
    ~LocalLLMService() override;

    std::shared_ptr<qm::llm::Model> modelContainer() const { return modelContainerValue; }
    bool isLoading() const { return isLoadingValue; }
    std::optional<QString> currentModelId() const { return currentModelIdValue; }
    bool isModelLoaded() const { return modelContainerValue != nullptr; }
    std::optional<QString> loadedModelId() const { return currentModelIdValue; }
    // Set while cached files that failed their hash are downloaded again, until a model loads: the names of the
    // files set aside.
    std::optional<QString> repairedFiles() const { return repairedFilesValue; }

    // Returns at once when that model is loaded or another load runs; throws LocalLLMError::modelLoadFailed.
    QCoro::Task<void> loadModel(QString modelId);
    void unloadModel();
    // Throws LocalLLMError (modelNotLoaded, generationFailed). A stop request ends the generation at its next step
    // and fails it, also when no further text would have come.
    QCoro::Task<QString> generate(QString prompt, int maxTokens, bool stopOnNewline, std::stop_token stop = {});

    // The sampler's seed; absent, every generation draws its own. Tests fix it to get one outcome every run.
    std::optional<uint64_t> samplingSeed;

Q_SIGNALS:
    // 0.05, 0.1, then 0.1 + 0.9 × download fraction, then 1.0 on success or 0.0 on failure, for each load.
    void loadProgressStream(double progress);
    void repairedFilesChanged();

private:
    void setRepairedFiles(std::optional<QString> files);

    std::shared_ptr<qm::llm::Model> modelContainerValue;
    std::optional<QString> repairedFilesValue;
    bool isLoadingValue = false;
    std::optional<QString> currentModelIdValue;
    // Requested when the service goes; the worker's download and generation watch it.
    std::stop_source quit;
    QThreadPool worker;
};
