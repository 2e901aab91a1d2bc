#include "Services/FormattingService.h"

#include "Models/GraphemeClusters.h"

#include "Platform/SystemLog.h"
#include "Services/LocalLLMError.h"
#include "Services/LocalLLMService.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <exception>

namespace {

const SystemLog& formattingLog() {
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("Formatting"));
    return log;
}

qsizetype characterCount(const QString& text) {
    return GraphemeClusters::split(text).size();
}

// A grapheme cluster counts as a letter by its base character.
bool isLetterCluster(const QString& cluster) {
    const QList<uint> scalars = cluster.toUcs4();
    return !scalars.isEmpty() && QChar::isLetter(char32_t(scalars.first()));
}

bool allScalarsLatin(const QString& text) {
    const QList<uint> scalars = text.toUcs4();
    return std::all_of(scalars.begin(), scalars.end(), [](uint s) { return s <= 0x024F; });
}

QSet<QString> latinSet(const QString& text) {
    const QStringList tokens = FormattingService::latinTokens(text);
    return QSet<QString>(tokens.begin(), tokens.end());
}

const std::array<QString, 7>& noteMarkers() {
    static const std::array<QString, 7> markers = {
        QStringLiteral("note:"),
        QStringLiteral("note "),
        QStringLiteral("примечание"),
        QStringLiteral("заметка:"),
        QStringLiteral("the text remains"),
        QStringLiteral("no changes"),
        QStringLiteral("as requested"),
    };
    return markers;
}

// One layer of quotation marks around the whole answer, tested in this order.
QString withoutWrapperQuotes(const QString& text) {
    const QStringList characters = GraphemeClusters::split(text);
    if (characters.size() < 2) {
        return text;
    }
    static const std::array<std::pair<QString, QString>, 3> pairs = {{
        {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("\u00AB"), QStringLiteral("\u00BB")},
        {QStringLiteral("\u201C"), QStringLiteral("\u201D")},
    }};
    for (const auto& [open, close] : pairs) {
        if (characters.first() == open && characters.last() == close) {
            return characters.mid(1, characters.size() - 2).join(QString()).trimmed();
        }
    }
    return text;
}

QString withoutLabel(const QString& text, const QString& label) {
    if (!text.startsWith(label)) {
        return text;
    }
    return text.mid(label.size()).trimmed();
}

} // namespace

FormattingService::FormattingService(LocalLLMService* llm, QObject* parent) : QObject(parent), llmService(llm) {}

FormattingService::~FormattingService() = default;

bool FormattingService::isModelLoaded() const {
    return llmService != nullptr && llmService->isModelLoaded();
}

QCoro::Task<QString> FormattingService::generate(QString prompt, int tokenLimit, std::stop_token stop) {
    if (llmService == nullptr) {
        throw LocalLLMError::modelNotLoaded();
    }
    co_return co_await llmService->generate(std::move(prompt), tokenLimit, false, std::move(stop));
}

QCoro::Task<QString> FormattingService::format(QString raw, FormattingProfile profile, std::stop_token stop) {
    if (!isModelLoaded()) {
        throw FormattingError::modelNotLoaded();
    }
    const QString prompt = buildPrompt(raw, profile);
    QCoro::Task<QString> generation = generate(prompt, maxTokens(raw), std::move(stop));
    try {
        const QString answer = co_await std::move(generation);
        co_return vetted(answer, raw);
    } catch (const FormattingError&) {
        throw;
    } catch (const LocalLLMError& e) {
        if (e.kind() == LocalLLMError::Kind::modelNotLoaded) {
            throw FormattingError::modelNotLoaded();
        }
        formattingLog().error(QStringLiteral("Formatting generation failed: %1"), {pub(e.description())});
        throw FormattingError::generationFailed(e.description());
    } catch (const std::exception& e) {
        const QString description = QString::fromUtf8(e.what());
        formattingLog().error(QStringLiteral("Formatting generation failed: %1"), {pub(description)});
        throw FormattingError::generationFailed(description);
    }
}

QString FormattingService::vetted(const QString& answer, const QString& raw) {
    const QString cleaned = clean(answer, raw);
    if (const std::optional<int> novel = novelLatinRun(cleaned, raw)) {
        formattingLog().error(QStringLiteral("Dropping formatted text: %1 words in a script absent from the dictation"),
                              {pub(QString::number(*novel))});
        throw FormattingError::suspiciousOutput();
    }
    const qsizetype cleanedLength = characterCount(cleaned);
    const qsizetype rawLength = characterCount(raw);
    if (cleanedLength == 0 || cleanedLength > 3 * rawLength) {
        formattingLog().error(QStringLiteral("Suspicious formatting output: cleanedLength=%1 rawLength=%2"),
                              {pub(QString::number(cleanedLength)), pub(QString::number(rawLength))});
        throw FormattingError::suspiciousOutput();
    }
    return cleaned;
}

int FormattingService::maxTokens(const QString& raw) {
    const qsizetype n = characterCount(raw);
    return int(std::min<qsizetype>(std::max<qsizetype>(2 * n, 128), 2048));
}

QString FormattingService::buildPrompt(const QString& raw, const FormattingProfile& profile) {
    const QStringList lines = {
        QStringLiteral("You are formatting dictated text for this context: ") + profile.name + QStringLiteral("."),
        profile.systemInstruction,
        QStringLiteral("Write the result in the SAME LANGUAGE as the input. Never translate."),
        QStringLiteral("If the speech contains formatting instructions (\"new paragraph\", \"as a list\", \"drop the "
                       "last sentence\", \"make it shorter\", \"more formal\") \u2014 apply them and do NOT include "
                       "the instructions themselves in the result. Such instructions may be spoken in the language "
                       "of the dictation rather than in English."),
        QStringLiteral("Do not add new meaning and do not reply to the content."),
        QStringLiteral("Output rule, and it overrides everything else: return the finished text and NOTHING else. No "
                       "preface, no summary of what you changed, no note in brackets, no \"the text remains in "
                       "Russian\", no surrounding quotes. If you have nothing to change, return the text unchanged. "
                       "A single word of commentary is a failure, because whatever you write is typed straight into "
                       "the user's document."),
        QString(),
        QStringLiteral("Text:"),
        raw,
        QString(),
        QStringLiteral("Result:"),
    };
    return lines.join(QLatin1Char('\n'));
}

QString FormattingService::clean(const QString& answer, const QString& raw) {
    QString text = answer.trimmed();
    text = withoutWrapperQuotes(text);
    text = withoutLabel(text, QStringLiteral("Result:"));
    text = withoutLabel(text, QStringLiteral("Результат:"));
    text = stripNotes(text, latinSet(raw));

    static const QRegularExpression spaceAfterSentence(QStringLiteral("([.!?\u2026])(\\p{Lu})"));
    static const QRegularExpression blankRuns(QStringLiteral("[ \\t]{2,}"));
    static const QRegularExpression spaceBeforePunctuation(QStringLiteral(" ([,.!?;:])"));
    static const QRegularExpression lineFeedRuns(QStringLiteral("\\n{3,}"));
    text.replace(spaceAfterSentence, QStringLiteral("\\1 \\2"));
    text.replace(blankRuns, QStringLiteral(" "));
    text.replace(spaceBeforePunctuation, QStringLiteral("\\1"));
    text.replace(lineFeedRuns, QStringLiteral("\n\n"));
    return text.trimmed();
}

QStringList FormattingService::latinTokens(const QString& text) {
    QStringList tokens;
    QString run;
    const auto flush = [&] {
        if (run.isEmpty()) {
            return;
        }
        const QString lowered = run.toLower();
        if (characterCount(lowered) >= 2 && allScalarsLatin(lowered)) {
            tokens.append(lowered);
        }
        run.clear();
    };
    for (const QString& cluster : GraphemeClusters::split(text)) {
        if (cluster == QStringLiteral("'") || isLetterCluster(cluster)) {
            run += cluster;
        } else {
            flush();
        }
    }
    flush();
    return tokens;
}

bool FormattingService::isModelNote(const QString& inner, const QSet<QString>& rawLatin) {
    const QString lowered = inner.toLower();
    for (const QString& marker : noteMarkers()) {
        if (lowered.contains(marker)) {
            return true;
        }
    }
    const QStringList words = latinTokens(inner);
    if (words.size() < 6 || rawLatin.size() > 3) {
        return false;
    }
    const auto novel =
        std::count_if(words.begin(), words.end(), [&](const QString& w) { return !rawLatin.contains(w); });
    return novel >= words.size() - 1;
}

QString FormattingService::stripNotes(const QString& text, const QSet<QString>& rawLatin) {
    const QStringList characters = GraphemeClusters::split(text);
    const QString open = QStringLiteral("(");
    const QString close = QStringLiteral(")");
    QString result;
    qsizetype i = 0;
    while (i < characters.size()) {
        if (characters[i] != open) {
            result += characters[i++];
            continue;
        }
        qsizetype depth = 0;
        qsizetype match = -1;
        for (qsizetype j = i; j < characters.size(); ++j) {
            if (characters[j] == open) {
                ++depth;
            } else if (characters[j] == close && --depth == 0) {
                match = j;
                break;
            }
        }
        if (match < 0) {
            result += characters[i++];
            continue;
        }
        const QString inner = characters.mid(i + 1, match - i - 1).join(QString());
        if (!isModelNote(inner, rawLatin)) {
            result += characters.mid(i, match - i + 1).join(QString());
        }
        i = match + 1;
    }
    return result;
}

std::optional<int> FormattingService::novelLatinRun(const QString& cleaned, const QString& raw) {
    const QSet<QString> rawLatin = latinSet(raw);
    if (rawLatin.size() > 3) {
        return std::nullopt;
    }
    const QStringList words = latinTokens(cleaned);
    const auto novel =
        std::count_if(words.begin(), words.end(), [&](const QString& w) { return !rawLatin.contains(w); });
    if (novel >= 5) {
        return int(novel);
    }
    return std::nullopt;
}
