#include "Services/TextInjectionService.h"
#include "EndsCancelled.h"
#include "Platform/SystemLog.h"
#include "Platform/fake/FakeFrontmostApplication.h"
#include "Platform/fake/FakeKeyEventPoster.h"
#include "Platform/fake/FakePasteboard.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QMutex>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using KeyEvent = KeyEventPoster::KeyEvent;
using Action = FakeKeyEventPoster::Action;

namespace {

KeyEvent down(quint16 key, std::optional<quint64> flags = std::nullopt) {
    return {key, true, flags, QString()};
}
KeyEvent up(quint16 key, std::optional<quint64> flags = std::nullopt) {
    return {key, false, flags, QString()};
}
KeyEvent unicode(bool keyDown, const QString& text) {
    return {0, keyDown, std::nullopt, text};
}

// Every keystroke of the keypress path: key down, 2 ms, key up, 2 ms.
QList<Action> keystrokes(const QList<std::pair<quint16, bool>>& keys) {
    QList<Action> actions;
    for (const auto& [key, shift] : keys) {
        const std::optional<quint64> flags = shift ? std::optional<quint64>(0x20000) : std::nullopt;
        actions << down(key, flags) << Action(2000us) << up(key, flags) << Action(2000us);
    }
    return actions;
}

// Writes to the clipboard, each with the number of events posted before it.
class OrderedPasteboard : public FakePasteboard {
public:
    explicit OrderedPasteboard(const FakeKeyEventPoster* poster) : poster(poster) {}
    void setString(const QString& text) override {
        FakePasteboard::setString(text);
        eventsBeforeWrite.append(poster->postedEvents().size());
    }
    QList<qsizetype> eventsBeforeWrite;

private:
    const FakeKeyEventPoster* poster;
};

} // namespace

Q_DECLARE_METATYPE(QList<Action>)

class TextInjectionServiceTest : public QObject {
    Q_OBJECT

    FakeKeyEventPoster* poster = nullptr;
    OrderedPasteboard* pasteboard = nullptr;
    std::unique_ptr<TextInjectionService> service;
    QMutex logMutex;
    QList<SystemLog::Entry> entries;

    QStringList messages() {
        QMutexLocker lock(&logMutex);
        QStringList lines;
        for (const SystemLog::Entry& entry : entries) {
            lines << entry.message;
        }
        return lines;
    }

private slots:
    void init() {
        auto fakePoster = std::make_unique<FakeKeyEventPoster>();
        poster = fakePoster.get();
        auto fakePasteboard = std::make_unique<OrderedPasteboard>(poster);
        pasteboard = fakePasteboard.get();
        service = std::make_unique<TextInjectionService>(std::move(fakePoster), std::move(fakePasteboard));
        entries.clear();
        SystemLog::setSink([this](const SystemLog::Entry& entry) {
            QMutexLocker lock(&logMutex);
            entries << entry;
        });
    }
    void cleanup() {
        service.reset();
        SystemLog::setSink(nullptr);
    }

    void keyTableHasTheUsLayoutEntriesOnly() {
        const auto table = TextInjectionService::usLayoutKeyTable();
        QCOMPARE(table.size(), 97);
        QCOMPARE(table.value("q"), (TextInjectionService::KeyStroke{12, false}));
        QCOMPARE(table.value("Q"), (TextInjectionService::KeyStroke{12, true}));
        QCOMPARE(table.value("\""), (TextInjectionService::KeyStroke{39, true}));
        QCOMPARE(table.value("~"), (TextInjectionService::KeyStroke{50, true}));
        QCOMPARE(table.value("\t"), (TextInjectionService::KeyStroke{48, false}));
        for (const QString absent : {"é", "\r", "\r\n", "ß", "€", "\u00a0"}) {
            QVERIFY2(!table.contains(absent), qPrintable(absent));
        }
    }

    void chunkedCutsCharactersNotCodeUnits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        const QString twenty = QString("abcdefghij").repeated(2);
        QTest::newRow("45 characters") << QString("%1%1abcde").arg(twenty) << QStringList{twenty, twenty, "abcde"};
        QTest::newRow("exactly 20") << twenty << QStringList{twenty};
        QTest::newRow("empty") << QString() << QStringList{};
        const QString emoji = QString("😀").repeated(21);
        QTest::newRow("emoji are one character each") << emoji << QStringList{emoji.left(40), "😀"};
        const QString combined = QString("e\u0301").repeated(21);
        QTest::newRow("combining marks stay with their letter")
            << combined << QStringList{combined.left(40), "e\u0301"};
        const QString crlf = QString("\r\n").repeated(21);
        QTest::newRow("a CR LF pair is one character") << crlf << QStringList{crlf.left(40), "\r\n"};
    }
    void chunkedCutsCharactersNotCodeUnits() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(TextInjectionService::chunked(text, 20), pieces);
    }

    void keypressesPostTheTableKeys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Action>>("actions");
        QTest::addColumn<int>("unsupported");
        QTest::addColumn<QString>("summary");
        QTest::newRow("Hi!") << "Hi!" << keystrokes({{4, true}, {34, false}, {18, true}}) << 0
                             << "Simulated 3 keypresses";
        QTest::newRow("café skips é") << "café" << keystrokes({{8, false}, {0, false}, {3, false}}) << 1
                                      << "Simulated 4 keypresses";
        QTest::newRow("line feed is Return")
            << "a\nb" << keystrokes({{0, false}, {36, false}, {11, false}}) << 0 << "Simulated 3 keypresses";
        QTest::newRow("CR LF is skipped")
            << "a\r\nb" << keystrokes({{0, false}, {11, false}}) << 1 << "Simulated 3 keypresses";
        QTest::newRow("empty text") << "" << QList<Action>{} << 0 << "Simulated 0 keypresses";
    }
    void keypressesPostTheTableKeys() {
        QFETCH(QString, text);
        QFETCH(QList<Action>, actions);
        QFETCH(int, unsupported);
        QFETCH(QString, summary);

        QCoro::waitFor(service->injectText(text, true));

        QCOMPARE(poster->actions(), actions);
        QCOMPARE(messages().count("Unsupported character for keypress simulation: <private>"), unsupported);
        QCOMPARE(messages().last(), summary);
        QVERIFY(pasteboard->writes.isEmpty());
    }

    void keypressesSkipKeysWhoseEventsCannotBeMade() {
        poster->failCreation(34, true); // i
        poster->failCreation(8, false); // c
        QCoro::waitFor(service->injectText("hic", true));

        QCOMPARE(poster->actions(), keystrokes({{4, false}}));
        QVERIFY(messages().contains("Failed to create keyDown for char: <private>"));
        QVERIFY(messages().contains("Failed to create keyUp for char: <private>"));
        QCOMPARE(messages().last(), "Simulated 3 keypresses");
    }

    void unicodePostsOnePairPerPieceOfTwenty() {
        const QString text = QString("Привет, 世界! café ").repeated(3).left(45);
        QCoro::waitFor(service->injectUnicode(text));

        const QStringList pieces = {text.mid(0, 20), text.mid(20, 20), text.mid(40)};
        QList<Action> expected;
        for (const QString& piece : pieces) {
            expected << unicode(true, piece) << Action(1500us) << unicode(false, piece) << Action(1500us);
        }
        QCOMPARE(poster->actions(), expected);
        QCOMPARE(messages(), QStringList{"injectUnicode: 45 chars"});
    }

    void unicodeOfTwentyEmojiIsOnePair() {
        const QString emoji = QString("🎉").repeated(20);
        QCoro::waitFor(service->injectUnicode(emoji));
        QCOMPARE(poster->postedEvents(), (QList<KeyEvent>{unicode(true, emoji), unicode(false, emoji)}));
        QCOMPARE(poster->postedEvents().first().unicodeString.size(), 40);
    }

    void unicodeOfEmptyTextDoesNothing() {
        QCoro::waitFor(service->injectUnicode(QString()));
        QVERIFY(poster->actions().isEmpty());
        QVERIFY(messages().isEmpty());
    }

    void unicodeDropsAPieceWhoseEventsCannotBeMade() {
        poster->failCreation(0, false);
        QCoro::waitFor(service->injectUnicode("dictated"));
        QVERIFY(poster->actions().isEmpty());
        QCOMPARE(messages(), (QStringList{"injectUnicode: failed to create CGEvent; dropped chunk \"<private>\"",
                                          "injectUnicode: 8 chars"}));
    }

    void pasteWritesTheClipboardThenPostsThePasteChord() {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(service->injectText("Dear Ann, thanks!", false));

        QVERIFY2(clock.elapsed() >= 100, "the chord follows the clipboard write after the pause");
        QCOMPARE(pasteboard->writes, QStringList{"Dear Ann, thanks!"});
        QCOMPARE(pasteboard->string(), "Dear Ann, thanks!");
        QCOMPARE(poster->actions(), (QList<Action>{down(9, 0x40000), Action(5000us), up(9, 0x40000)}));
        QCOMPARE(messages(), (QStringList{"Injecting text (<private>): <private>...", "Text copied to clipboard",
                                          "Cmd+V keystroke posted", "Paste command sent"}));
    }

    void pasteChordFollowsTheFrontmostApplication_data() {
        QTest::addColumn<std::optional<RunningApplication>>("front");
        QTest::addColumn<quint64>("flags");
        QTest::newRow("terminal") << std::optional<RunningApplication>{{QStringLiteral("org.gnome.Terminal"), true}}
                                  << quint64(0x60000);
        QTest::newRow("editor") << std::optional<RunningApplication>{{QStringLiteral("org.gnome.TextEditor"), false}}
                                << quint64(0x40000);
        QTest::newRow("no active window") << std::optional<RunningApplication>() << quint64(0x40000);
    }
    void pasteChordFollowsTheFrontmostApplication() {
        QFETCH(std::optional<RunningApplication>, front);
        QFETCH(quint64, flags);
        auto fakePoster = std::make_unique<FakeKeyEventPoster>();
        FakeKeyEventPoster* posted = fakePoster.get();
        auto frontmost = std::make_unique<FakeFrontmostApplication>(front);
        FakeFrontmostApplication* asked = frontmost.get();
        TextInjectionService pasting(std::move(fakePoster), std::make_unique<FakePasteboard>(), std::move(frontmost));
        QCoro::waitFor(pasting.injectText("ls -la", false));
        QCOMPARE(posted->actions(), (QList<Action>{down(9, flags), Action(5000us), up(9, flags)}));
        QCOMPARE(asked->queries, 1);
        QCOMPARE(messages().mid(2, 1), QStringList{"Cmd+V keystroke posted"});
    }

    void pasteReportsSentWhenTheChordCannotBeMade() {
        poster->failCreation(9, false);
        QCoro::waitFor(service->injectText("text", false));
        QVERIFY(poster->actions().isEmpty());
        QCOMPARE(messages().mid(2), (QStringList{"Failed to create keyUp event", "Paste command sent"}));
    }

    void cancellationDuringThePauseKeepsTheClipboardAndPostsNothing_data() {
        QTest::addColumn<bool>("alreadyCancelled");
        QTest::newRow("cancelled during the pause") << false;
        QTest::newRow("cancelled before the call") << true;
    }
    void cancellationDuringThePauseKeepsTheClipboardAndPostsNothing() {
        QFETCH(bool, alreadyCancelled);
        std::stop_source stop;
        if (alreadyCancelled) {
            stop.request_stop();
        } else {
            QTimer::singleShot(30ms, [&stop] { stop.request_stop(); });
        }
        QVERIFY(QCoro::waitFor(endsCancelled(service->injectText("kept", false, stop.get_token()))));
        QVERIFY(poster->actions().isEmpty());
        QCOMPARE(pasteboard->string(), "kept");
        QVERIFY(!messages().contains("Paste command sent"));

        // The service is free again afterwards.
        QCoro::waitFor(service->injectText("a", true));
        QCOMPARE(poster->postedEvents().size(), 2);
    }

    void insertionsQueuedBackToBackRunInCallOrder() {
        // None is awaited before the next is called: the pastes' pauses must not let the others overtake.
        auto first = service->injectText("one", false);
        auto second = service->injectText("ab", true);
        auto third = service->injectText("two", false);
        auto fourth = service->injectUnicode("xyz");
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QCoro::waitFor(third);
        QCoro::waitFor(fourth);

        const QList<KeyEvent> chord = {down(9, 0x40000), up(9, 0x40000)};
        const QList<KeyEvent> keypresses = {down(0), up(0), down(11), up(11)};
        const QList<KeyEvent> live = {unicode(true, "xyz"), unicode(false, "xyz")};
        QCOMPARE(poster->postedEvents(), chord + keypresses + chord + live);
        // Each paste wrote its text only after everything before it was posted.
        QCOMPARE(pasteboard->writes, (QStringList{"one", "two"}));
        QCOMPARE(pasteboard->eventsBeforeWrite, (QList<qsizetype>{0, 6}));
    }

    void dictatedTextNeverReachesTheLog() {
        QCoro::waitFor(service->injectText("secret é words", true));
        QCoro::waitFor(service->injectText("secret paste", false));
        QCoro::waitFor(service->injectUnicode("secret live"));
        QMutexLocker lock(&logMutex);
        QVERIFY(!entries.isEmpty());
        for (const SystemLog::Entry& entry : entries) {
            QCOMPARE(entry.subsystem, "com.hushwriter.app");
            QCOMPARE(entry.category, "TextInjection");
            QVERIFY2(!entry.message.contains("secret") && !entry.message.contains("é"), qPrintable(entry.message));
        }
    }
};

QTEST_GUILESS_MAIN(TextInjectionServiceTest)
#include "TextInjectionServiceTest.moc"
