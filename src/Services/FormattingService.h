#pragma once

#include "Models/FormattingProfile.h"
#include "Services/FormattingError.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class LocalLLMService;

// Rewrites one dictated text with the local language model under a formatting profile, then vets the answer:
// wrapping quotes, answer labels and parenthesised notes go, spacing is normalised, and an answer that is empty,
// far longer than the dictation or full of Latin words a non-Latin dictation did not hold is rejected.
//
// Main thread. Keeps no state between calls. Counts of text are counts of grapheme clusters.
class FormattingService : public QObject {
    Q_OBJECT
public:
    explicit FormattingService(LocalLLMService* llm, QObject* parent = nullptr);
    ~FormattingService() override;

    // The vetted text; throws FormattingError. The caller passes a non-empty transcription. A stop request reaches
    // the generation at its next piece of output and fails the call with generationFailed.
    QCoro::Task<QString> format(QString raw, FormattingProfile profile, std::stop_token stop = {});

    LocalLLMService* llm() const { return llmService; }

    // The text rules, pure.
    static QString buildPrompt(const QString& raw, const FormattingProfile& profile);
    static int maxTokens(const QString& raw);
    static QString clean(const QString& answer, const QString& raw);
    static QStringList latinTokens(const QString& text);
    static bool isModelNote(const QString& inner, const QSet<QString>& rawLatin);
    static QString stripNotes(const QString& text, const QSet<QString>& rawLatin);
    static std::optional<int> novelLatinRun(const QString& cleaned, const QString& raw);
    // The cleaned answer, or FormattingError::suspiciousOutput (logged with its reason).
    static QString vetted(const QString& answer, const QString& raw);

protected:
    // The language-model service's part; tests override these.
    virtual bool isModelLoaded() const;
    virtual QCoro::Task<QString> generate(QString prompt, int maxTokens, std::stop_token stop);

private:
    LocalLLMService* llmService;
};
