#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

// The local language model that formatting runs on.
class LocalLLMService : public QObject {
    Q_OBJECT
public:
    explicit LocalLLMService(QObject* parent = nullptr);
    ~LocalLLMService() override;

    // May fail; returns at once when that model is loaded or a load runs.
    QCoro::Task<void> loadModel(QString modelId);
    QCoro::Task<QString> generate(QString prompt, int maxTokens, bool stopOnNewline);
    void unloadModel();
    bool isModelLoaded() const { return false; }
    std::optional<QString> loadedModelId() const { return std::nullopt; }

Q_SIGNALS:
    void loadProgressStream(double progress);
};
