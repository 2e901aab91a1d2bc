// The formatter's prompt, cleaning and rejection rules, and its error handling around a scripted generation.

#include "Services/FormattingService.h"
#include "Platform/SystemLog.h"
#include "Services/LocalLLMError.h"

#include <QTest>

#include <QCoroTask>

namespace {

// The language-model service's part played by a script.
class ScriptedFormatter : public FormattingService {
public:
    ScriptedFormatter() : FormattingService(nullptr) {}

    bool modelLoaded = true;
    QString answer;
    std::optional<LocalLLMError> failure;
    QStringList prompts;
    QList<int> limits;

protected:
    bool isModelLoaded() const override { return modelLoaded; }
    QCoro::Task<QString> generate(QString prompt, int tokenLimit, std::stop_token) override {
        prompts << prompt;
        limits << tokenLimit;
        if (failure) {
            throw *failure;
        }
        co_return answer;
    }
};

struct Outcome {
    QString text;
    std::optional<FormattingError::Kind> kind;
    QString message;
};

// QCoro::waitFor loses a task's exception, so it is caught inside a coroutine. (Nothing temporary inside the co_await
// expression: GCC 12 may destroy such temporaries twice.)
QCoro::Task<Outcome> outcomeOf(FormattingService& service, QString raw) {
    const FormattingProfile profile{"plain", "Plain", "Tidy up.", true};
    QCoro::Task<QString> formatting = service.format(raw, profile);
    try {
        const QString text = co_await std::move(formatting);
        co_return Outcome{text, {}, {}};
    } catch (const FormattingError& e) {
        co_return Outcome{{}, e.kind(), e.description()};
    }
}

} // namespace

class FormattingServiceTest : public QObject {
    Q_OBJECT

    QStringList logLines;

private Q_SLOTS:
    void init() {
        logLines.clear();
        SystemLog::setSink([this](const SystemLog::Entry& e) {
            if (e.category == QLatin1String("Formatting")) {
                logLines << e.message;
            }
        });
    }
    void cleanup() { SystemLog::setSink(nullptr); }

    void promptFramesTheFixedBlock() {
        const FormattingProfile profile{"email", "Email", "Line one.\nLine two.", true};
        const QString prompt = FormattingService::buildPrompt(QStringLiteral("привет мир"), profile);
        QVERIFY(prompt.startsWith(
            QStringLiteral("You are formatting dictated text for this context: Email.\nLine one.\nLine two.\n")));
        QVERIFY(prompt.endsWith(QStringLiteral("\n\nText:\nпривет мир\n\nResult:")));

        // From the line feed after the instruction up to and including the one after "Text:".
        const QByteArray bytes = prompt.toUtf8();
        const qsizetype from = bytes.indexOf("Line two.") + qsizetype(strlen("Line two."));
        const qsizetype to = bytes.indexOf("\nText:\n") + qsizetype(strlen("\nText:\n"));
        QCOMPARE(to - from, 820);
        QVERIFY(bytes.mid(from, to - from).contains("\xE2\x80\x94 apply them")); // the em dash
    }

    void emptyInstructionLeavesAnEmptyLine() {
        const QString prompt = FormattingService::buildPrompt(QStringLiteral("x"), {"u", "Notes", "", true});
        QVERIFY(
            prompt.startsWith(QStringLiteral("You are formatting dictated text for this context: Notes.\n\nWrite ")));
    }

    void tokenLimit_data() {
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("limit");
        QTest::newRow("short dictation gets the floor") << 10 << 128;
        QTest::newRow("two per character") << 100 << 200;
        QTest::newRow("capped") << 5000 << 2048;
    }
    void tokenLimit() {
        QFETCH(int, characters);
        QFETCH(int, limit);
        QCOMPARE(FormattingService::maxTokens(QString(characters, QLatin1Char('a'))), limit);
        // Characters as a reader sees them: a flag emoji is one.
        QCOMPARE(FormattingService::maxTokens(QStringLiteral("🇩🇪").repeated(100)), 200);
    }

    void clean_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("cleaned");
        const QString ru = QStringLiteral("привет мир");
        QTest::newRow("guillemets") << "  «Привет, мир.»\n" << ru << "Привет, мир.";
        QTest::newRow("straight quotes") << "\"Hello there.\""
                                         << "hello there"
                                         << "Hello there.";
        QTest::newRow("curly quotes") << "\u201CHello there.\u201D"
                                      << "hello there"
                                      << "Hello there.";
        QTest::newRow("one layer only") << "\"\"Hi\"\""
                                        << "hi"
                                        << "\"Hi\"";
        QTest::newRow("a lone quotation mark stays") << "\""
                                                     << "hi"
                                                     << "\"";
        QTest::newRow("mismatched pair stays") << "«Hi\""
                                               << "hi"
                                               << "«Hi\"";
        QTest::newRow("answer label") << "Result: Hello."
                                      << "hello"
                                      << "Hello.";
        QTest::newRow("Russian answer label") << "Результат: Привет." << ru << "Привет.";
        QTest::newRow("both labels in order") << "Result: Результат: Привет." << ru << "Привет.";
        QTest::newRow("quotes after a label stay") << "Result: \"Hi there\""
                                                   << "hi there"
                                                   << "\"Hi there\"";
        QTest::newRow("note marker in any case") << "Hello. (NOTE: fixed the commas)"
                                                 << "hello"
                                                 << "Hello.";
        QTest::newRow("Russian note marker") << "Привет (примечание: текст) мир." << ru << "Привет мир.";
        QTest::newRow("aside kept when the dictation is Latin") << "Ship it (to the staging box) now."
                                                                << "ship it to the staging box now"
                                                                << "Ship it (to the staging box) now.";
        QTest::newRow("English aside of six words in a Russian dictation")
            << "Привет (this is just a tiny fix, sorry) мир." << ru << "Привет мир.";
        QTest::newRow("aside of five words stays")
            << "Привет (this is my tiny fix) мир." << ru << "Привет (this is my tiny fix) мир.";
        QTest::newRow("aside with one dictation word among six") << "Hello (hello this was just fixed again) there"
                                                                 << "hello"
                                                                 << "Hello there";
        QTest::newRow("unclosed parenthesis stays") << "Hello (world"
                                                    << "hello world"
                                                    << "Hello (world";
        QTest::newRow("nested note goes whole") << "A (b (note: x) c) d."
                                                << "a b c d"
                                                << "A d.";
        QTest::newRow("brackets are ordinary") << "Hi [note: x]."
                                               << "hi"
                                               << "Hi [note: x].";
        QTest::newRow("spacing") << "Hello.World , yes !\t\tOK\n\n\n\nNext…Then"
                                 << "hello world yes ok next then"
                                 << "Hello. World, yes! OK\n\nNext… Then";
    }
    void clean() {
        QFETCH(QString, answer);
        QFETCH(QString, raw);
        QFETCH(QString, cleaned);
        QCOMPARE(FormattingService::clean(answer, raw), cleaned);
    }

    void latinWords() {
        QCOMPARE(FormattingService::latinTokens(QStringLiteral("Don't STOP, a Привет café naïve x2 l’été")),
                 (QStringList{"don't", "stop", "café", "naïve", "été"}));
        // A decomposed accent is a combining mark beyond Latin Extended-B: the word is not Latin.
        QCOMPARE(FormattingService::latinTokens(QStringLiteral("cafe\u0301 ok")), (QStringList{"ok"}));
    }

    void vetting_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("accepted");
        const QString ten = QStringLiteral("0123456789");
        QTest::newRow("three times as long passes") << QString(30, QLatin1Char('1')) << ten << true;
        QTest::newRow("one more character fails") << QString(31, QLatin1Char('1')) << ten << false;
        QTest::newRow("empty after cleaning") << "«»" << ten << false;
        QTest::newRow("only a note") << "(Note: nothing to change)" << ten << false;
        QTest::newRow("a lone quotation mark") << "\"" << ten << true;
        const QString ru = QStringLiteral("привет как дела у тебя сегодня");
        QTest::newRow("five novel Latin words in a Russian dictation")
            << "привет one two three four five" << ru << false;
        QTest::newRow("four are tolerated") << "привет one two three four" << ru << true;
        QTest::newRow("novel words need not be adjacent") << "one привет two как three дела four у five" << ru << false;
        QTest::newRow("five-word aside is kept and then rejects")
            << "Привет (this is my tiny fix) как дела." << ru << false;
        QTest::newRow("Chinese dictation") << "你好 hello there my good friend"
                                           << "你好世界今天很好" << false;
        QTest::newRow("a dictation with four Latin words is never rejected for them")
            << "We ship the code today: tests, docs, builds, fixes and notes."
            << "we ship the code today" << true;
        QTest::newRow("dictation words are not novel") << "Привет hello from quillmic"
                                                       << "привет hello from quillmic" << true;
    }
    void vetting() {
        QFETCH(QString, answer);
        QFETCH(QString, raw);
        QFETCH(bool, accepted);
        bool passed = true;
        try {
            FormattingService::vetted(answer, raw);
        } catch (const FormattingError& e) {
            QCOMPARE(e.kind(), FormattingError::Kind::suspiciousOutput);
            QCOMPARE(e.description(), QStringLiteral("The formatted text looked wrong and was discarded"));
            passed = false;
        }
        QCOMPARE(passed, accepted);
        QCOMPARE(logLines.size(), accepted ? 0 : 1);
    }

    void rejectionsAreLoggedWithTheirCounts() {
        try {
            FormattingService::vetted(QString(31, QLatin1Char('1')), QStringLiteral("0123456789"));
        } catch (const FormattingError&) {
        }
        try {
            FormattingService::vetted(QStringLiteral("one two three four five six"), QStringLiteral("привет"));
        } catch (const FormattingError&) {
        }
        QCOMPARE(logLines, (QStringList{"Suspicious formatting output: cleanedLength=31 rawLength=10",
                                        "Dropping formatted text: 6 words in a script absent from the dictation"}));
    }

    void formatReturnsTheVettedAnswer() {
        ScriptedFormatter formatter;
        formatter.answer = QStringLiteral("  \"Hello there.\"  ");
        const Outcome outcome = QCoro::waitFor(outcomeOf(formatter, QStringLiteral("hello there")));
        QCOMPARE(outcome.kind, std::nullopt);
        QCOMPARE(outcome.text, QStringLiteral("Hello there."));
        QCOMPARE(formatter.limits, QList<int>{128});
        QCOMPARE(formatter.prompts.size(), 1);
        QVERIFY(formatter.prompts.first().endsWith(QStringLiteral("Text:\nhello there\n\nResult:")));
    }

    void withoutAModelTheModelIsNeverAsked() {
        ScriptedFormatter formatter;
        formatter.modelLoaded = false;
        const Outcome outcome = QCoro::waitFor(outcomeOf(formatter, QStringLiteral("hello")));
        QCOMPARE(outcome.kind, FormattingError::Kind::modelNotLoaded);
        QCOMPARE(outcome.message, QStringLiteral("The formatting model is not loaded"));
        QVERIFY(formatter.prompts.isEmpty());
        QVERIFY(logLines.isEmpty());
    }

    void generationFailures_data() {
        QTest::addColumn<bool>("notLoaded");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("model went away") << true << int(FormattingError::Kind::modelNotLoaded)
                                         << "The formatting model is not loaded" << QStringList{};
        QTest::newRow("generation failed")
            << false << int(FormattingError::Kind::generationFailed)
            << "Formatting failed: Generation failed: The operation was cancelled"
            << QStringList{"Formatting generation failed: Generation failed: The operation was cancelled"};
    }
    void generationFailures() {
        QFETCH(bool, notLoaded);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QStringList, logged);
        ScriptedFormatter formatter;
        formatter.failure = notLoaded ? LocalLLMError::modelNotLoaded()
                                      : LocalLLMError::generationFailed(QStringLiteral("The operation was cancelled"));
        const Outcome outcome = QCoro::waitFor(outcomeOf(formatter, QStringLiteral("hello")));
        QCOMPARE(outcome.kind, FormattingError::Kind(kind));
        QCOMPARE(outcome.message, message);
        QCOMPARE(logLines, logged);
    }
};

QTEST_GUILESS_MAIN(FormattingServiceTest)
#include "FormattingServiceTest.moc"
