#pragma once

#include "Models/FormattingProfile.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

class LocalLLMService;

// Rewrites a dictated text under a formatting profile with the local language model.
class FormattingService : public QObject {
    Q_OBJECT
public:
    explicit FormattingService(LocalLLMService* llm, QObject* parent = nullptr);
    ~FormattingService() override;

    // The formatted text; fails with a FormattingError. The caller passes a non-empty transcription.
    QCoro::Task<QString> format(QString raw, FormattingProfile profile);

    LocalLLMService* llm() const { return llmService; }

private:
    LocalLLMService* llmService;
};
