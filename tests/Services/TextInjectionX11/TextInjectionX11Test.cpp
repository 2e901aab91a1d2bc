// Text insertion through XTest and the CLIPBOARD selection, received by a separate focused X client.
#include "../TextInjection/EndsCancelled.h"
#include "KeyboardMappingSnapshot.h"
#include "Platform/SystemLog.h"
#include "Services/TextInjectionService.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

class TextInjectionX11Test : public QObject {
    Q_OBJECT

    QProcess client;
    std::unique_ptr<TextInjectionService> service;
    QMutex logMutex;
    QStringList logLines;

    // Asks the client without blocking this event loop: the client may be waiting for our clipboard.
    QJsonObject ask(const QByteArray& command) {
        client.write(command + '\n');
        [&] { QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 10000); }();
        return QJsonDocument::fromJson(client.readLine()).object();
    }
    QString fieldText() { return ask("state").value("text").toString(); }
    QStringList keys() {
        QStringList list;
        for (const QJsonValue& key : ask("state").value("keys").toArray()) {
            list << key.toString();
        }
        return list;
    }
    QStringList messages() {
        QMutexLocker lock(&logMutex);
        return logLines;
    }
    // Lets whatever is still on its way reach the client before a check that nothing more came.
    void settle() { QTest::qWait(300); }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the test desktop");
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(TEXT_INJECTION_TEST_CLIENT, QStringList{});
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 10000);
        QCOMPARE(QJsonDocument::fromJson(client.readLine()).object().value("ready").toBool(), true);
        SystemLog::setSink([this](const SystemLog::Entry& entry) {
            QMutexLocker lock(&logMutex);
            logLines << entry.message;
        });
    }
    void cleanupTestCase() {
        SystemLog::setSink(nullptr);
        client.closeWriteChannel();
        if (!client.waitForFinished(3000)) {
            client.kill();
            client.waitForFinished();
        }
    }
    void init() {
        service = std::make_unique<TextInjectionService>();
        ask("clear");
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    void cleanup() { service.reset(); }

    void keypressesArriveAsTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("arrived");
        QTest::newRow("line feed becomes Return") << "one\ntwo"
                                                  << "one\ntwo";
        QTest::newRow("CR LF pair is skipped") << "one\r\ntwo"
                                               << "onetwo";
        const QString everyKey =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?`~ \t\n";
        QTest::newRow("every table character") << everyKey << everyKey;
    }
    void keypressesArriveAsTyped() {
        QFETCH(QString, text);
        QFETCH(QString, arrived);
        QCoro::waitFor(service->injectText(text, true));
        QTRY_COMPARE(fieldText(), arrived);
    }

    void keypressesOfHiArriveAsSixEvents() {
        QCoro::waitFor(service->injectText("Hi!", true));
        QTRY_COMPARE(fieldText(), "Hi!");
        settle();
        QCOMPARE(keys(), (QStringList{"+H", "-H", "+i", "-i", "+!", "-!"}));
    }

    void keypressesSkipCharactersOutsideTheTable() {
        QCoro::waitFor(service->injectText("café", true));
        QTRY_COMPARE(fieldText(), "caf");
        QCOMPARE(messages().count("Unsupported character for keypress simulation: <private>"), 1);
        QVERIFY(messages().contains("Simulated 4 keypresses"));
        settle();
        QCOMPARE(fieldText(), "caf");
    }

    void unicodeArrivesUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("45 characters, three chunks") << "The quick brown fox jumps over the lazy dog!!";
        QTest::newRow("20 emoji") << "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩😘😗😚😙";
        QTest::newRow("Cyrillic") << "Съешь же ещё этих мягких французских булок";
        QTest::newRow("Chinese") << "我能吞下玻璃而不伤身体。";
        QTest::newRow("accented Latin") << "Crème brûlée, naïve façade, Ærøskøbing, Łódź";
        // More distinct characters in one chunk than the server has free keycodes.
        QTest::newRow("20 distinct letters") << "абвгдеёжзийклмнопрст";
        QTest::newRow("upper and lower case") << "AaBb Zz";
        // More distinct characters than spare keycodes across its chunks.
        QTest::newRow("50 distinct Chinese characters")
            << "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号";
    }
    void unicodeArrivesUnchanged() {
        QFETCH(QString, text);
        QCoro::waitFor(service->injectUnicode(text));
        QTRY_COMPARE(fieldText(), text);
    }

    void typingLeavesTheKeymapAsItFoundIt() {
        const QByteArray before = keyboardMappingSnapshot();
        QVERIFY(!before.isEmpty());
        QCoro::waitFor(service->injectUnicode("Ünïcödé ж 😀"));
        QTRY_COMPARE(fieldText(), "Ünïcödé ж 😀");
        service.reset();
        QCOMPARE(keyboardMappingSnapshot(), before);
    }

    void unicodeOfEmptyTextPostsNothing() {
        QCoro::waitFor(service->injectUnicode(QString()));
        settle();
        QVERIFY(keys().isEmpty());
        QVERIFY(messages().isEmpty());
    }

    void pasteArrivesAndStaysOnTheClipboard() {
        const QString text = "Pasted by Quillmic — ünïcödé 😀";
        QCoro::waitFor(service->injectText(text, false));
        QTRY_COMPARE(fieldText(), text);
        QCOMPARE(ask("clipboard").value("clipboard").toString(), text);
    }

    void cancellationDuringThePausePostsNoKeystroke() {
        std::stop_source stop;
        QTimer::singleShot(20ms, [&stop] { stop.request_stop(); });
        QVERIFY(QCoro::waitFor(endsCancelled(service->injectText("not pasted", false, stop.get_token()))));
        settle();
        QVERIFY(keys().isEmpty());
        QCOMPARE(ask("clipboard").value("clipboard").toString(), "not pasted");
    }

    void insertionsQueuedBackToBackArriveInOrder() {
        // The keypresses come after Unicode typing that remapped keycodes for the same letters.
        auto first = service->injectText("first ", false);
        auto second = service->injectUnicode("ünïcode sent ");
        auto third = service->injectText("typed keys ", true);
        auto fourth = service->injectText("fourth", false);
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QCoro::waitFor(third);
        QCoro::waitFor(fourth);
        QTRY_COMPARE(fieldText(), "first ünïcode sent typed keys fourth");
    }
};

QTEST_MAIN(TextInjectionX11Test)
#include "TextInjectionX11Test.moc"
