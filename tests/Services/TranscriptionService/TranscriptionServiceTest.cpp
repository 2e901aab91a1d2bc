// The speech service's rules with a fake engine and a model folder already complete on disk (no network).

#include "../../support/TestHome.h"
#include "FakeSpeechEngine.h"
#include "WaitForTask.h"

#include "Platform/Console.h"
#include "Services/TranscriptionService.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

class ConsoleCapture {
public:
    ConsoleCapture() {
        Console::setObserver([this](const QString& line) {
            std::lock_guard g(lock);
            lines << line;
        });
    }
    ~ConsoleCapture() { Console::setObserver(nullptr); }
    QStringList taken() {
        std::lock_guard g(lock);
        return std::exchange(lines, {});
    }

private:
    std::mutex lock;
    QStringList lines;
};

void writeText(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

AudioData constantAudio(size_t count, float level) {
    return {std::vector<float>(count, level), 16000};
}

} // namespace

class TranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::shared_ptr<FakeSpeechState> fake;
    std::unique_ptr<TranscriptionService> service;
    std::unique_ptr<ConsoleCapture> console;

    QString dataBase() const { return home->path() + "/data/Quillmic"; }

    void loadLocalModel() {
        // A folder that an earlier download completed: the service must not need the hub for it.
        const QString folder = dataBase() + "/models/distil-whisper/distil-large-v3";
        writeText(folder + "/config.json", "{}\n");
        writeText(folder + "/.quillmic-download.json", R"({"files": [{"path": "config.json", "size": 3}]})");
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QVERIFY(service->isModelLoaded());
        console->taken();
    }

private Q_SLOTS:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(TestHome::use(*home));
        qputenv("HF_ENDPOINT", "http://127.0.0.1:1"); // nothing listens there
        fake = std::make_shared<FakeSpeechState>();
        console = std::make_unique<ConsoleCapture>();
        service = std::make_unique<TranscriptionService>(std::make_unique<FakeSpeechEngine>(fake));
    }
    void cleanup() {
        service.reset();
        console.reset();
        home.reset();
    }

    void lengthGates() {
        loadLocalModel();
        QVERIFY_THROWS_EXCEPTION(TranscriptionError, wait(service->transcribe(constantAudio(7999, 0.1f), "", {})));
        QCOMPARE(fake->transcriptions, 0);
        QCOMPARE(wait(service->transcribe(constantAudio(8000, 0.1f), "", {})), QString("Hello from Quillmic."));
        QCOMPARE(fake->transcriptions, 1);

        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(7999, 0.1f), "")), QString());
        QCOMPARE(fake->transcriptions, 1);
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(8000, 0.1f), "")),
                 QString("Hello from Quillmic."));
        QCOMPARE(fake->transcriptions, 2);
    }

    void silenceGate() {
        loadLocalModel();
        QCOMPARE(wait(service->transcribe(constantAudio(16000, 0.0099f), "", {})), QString());
        QCOMPARE(fake->transcriptions, 0);
        QVERIFY(console->taken().contains(
            "[TranscriptionService] 🤫 Below speech threshold — treating as silence, no transcription"));
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(16000, 0.0099f), "")), QString());
        QCOMPARE(fake->transcriptions, 0);
        QCOMPARE(wait(service->transcribe(constantAudio(16000, 0.01f), "", {})), QString("Hello from Quillmic."));
        QCOMPARE(fake->transcriptions, 1);
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(16000, 0.01f), "")),
                 QString("Hello from Quillmic."));
        QCOMPARE(fake->transcriptions, 2);
    }

    void withoutModel() {
        try {
            wait(service->transcribe(constantAudio(16000, 0.1f), "", {}));
            QFAIL("no error");
        } catch (const TranscriptionError& e) {
            QCOMPARE(e.kind(), TranscriptionError::Kind::modelNotLoaded);
            QCOMPARE(e.description(), QString("Whisper model is not loaded"));
        }
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(16000, 0.1f), "")), QString());
        service->unloadModel();
        QVERIFY(console->taken().isEmpty()); // unloading nothing prints nothing
    }

    void vocabularyPrompt() {
        loadLocalModel();
        wait(service->transcribe(constantAudio(16000, 0.1f), "en", QString("Quillmic, Kubernetes")));
        QCOMPARE(fake->lastEncoded, QString(" Quillmic, Kubernetes"));
        QVERIFY(fake->lastOptions->promptTokens);
        QCOMPARE(*fake->lastOptions->promptTokens, (std::vector<int32_t>{11, 22, 33}));
        QVERIFY(console->taken().contains("[TranscriptionService] 📝 Custom vocabulary prompt: 3 tokens from 20 chars"));

        for (const std::optional<QString>& none : {std::optional<QString>(""), std::optional<QString>()}) {
            fake->lastEncoded.clear();
            wait(service->transcribe(constantAudio(16000, 0.1f), "en", none));
            QVERIFY(!fake->lastOptions->promptTokens);
            QVERIFY(fake->lastEncoded.isEmpty());
            for (const auto& line : console->taken()) {
                QVERIFY2(!line.contains("Custom vocabulary"), qPrintable(line));
            }
        }
    }

    void decodingOptionsFollowTheLanguage() {
        loadLocalModel();
        wait(service->transcribe(constantAudio(16000, 0.1f), "", {}));
        QVERIFY(!fake->lastOptions->language);
        QVERIFY(fake->lastOptions->detectLanguage);
        QCOMPARE(fake->lastOptions->temperatureFallbackCount, 3);
        QCOMPARE(fake->lastOptions->sampleLength, 224);
        QCOMPARE(fake->lastOptions->topK, 5);
        QVERIFY(!fake->lastOptions->translate && fake->lastOptions->withoutTimestamps &&
                !fake->lastOptions->suppressBlank);

        wait(service->transcribeStreaming(std::vector<float>(16000, 0.1f), "de"));
        QCOMPARE(fake->lastOptions->language, std::optional<QString>("de"));
        QVERIFY(!fake->lastOptions->detectLanguage);
        QCOMPARE(fake->lastOptions->temperatureFallbackCount, 1);
        QVERIFY(!fake->lastOptions->promptTokens);
    }

    void resultsAreJoinedAndFiltered() {
        loadLocalModel();
        fake->texts = {" Hello", "world. \n"};
        QCOMPARE(wait(service->transcribe(constantAudio(16000, 0.1f), "", {})), QString("Hello world."));
        fake->texts = {"  Thanks for watching! "};
        QCOMPARE(wait(service->transcribe(constantAudio(16000, 0.1f), "", {})), QString());
        QVERIFY(
            console->taken().contains("[TranscriptionService] 🚫 Dropped known non-speech hallucination (20 chars)"));
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(16000, 0.1f), "")), QString());
    }

    void engineErrorsPassThrough() {
        loadLocalModel();
        fake->engineError = "decoder exploded";
        try {
            wait(service->transcribe(constantAudio(16000, 0.1f), "", {}));
            QFAIL("no error");
        } catch (const EngineFailure& e) {
            QCOMPARE(QString(e.what()), QString("decoder exploded"));
        }
        QCOMPARE(wait(service->transcribeStreaming(std::vector<float>(16000, 0.1f), "")), QString());
    }

    void loadedModelIsKeptAndUnloaded() {
        loadLocalModel();
        wait(service->loadModel("openai_whisper-large-v3-v20240930", std::nullopt));
        QCOMPARE(service->loadedModelName(), std::optional<QString>(TranscriptionService::smallestModel));
        QCOMPARE(console->taken(),
                 QStringList{"[TranscriptionService] Skipping load - isLoading: false, recognizer exists: true"});
        service->unloadModel();
        QVERIFY(!service->isModelLoaded());
        QVERIFY(!service->loadedModelName());
        QCOMPARE(console->taken(),
                 QStringList{"[TranscriptionService] 🗑️ Unloading model: distil-whisper_distil-large-v3_turbo"});
    }

    void hallucinations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("exclamation and blanks") << " Thanks for watching! " << true;
        QTest::newRow("followed by more words") << "Thanks for watching, everyone" << false;
        QTest::newRow("capital and dots") << "Продолжение следует..." << true;
        QTest::newRow("inner dot vanishes") << "Amara.org" << true;
        QTest::newRow("runs of white space") << "Thank   you  for watching." << true;
        QTest::newRow("ordinary speech") << "Hello from Quillmic." << false;
        QTest::newRow("empty") << "" << false;
        const char* phrases[] = {"продолжение следует",
                                 "спасибо за просмотр",
                                 "спасибо за внимание",
                                 "thanks for watching",
                                 "thank you for watching",
                                 "please subscribe",
                                 "Субтитры сделал DimaTorzok",
                                 "Субтитры создавал DimaTorzok",
                                 "Субтитры делал DimaTorzok",
                                 "Субтитры добавил DimaTorzok",
                                 "Редактор субтитров А.Семкин Корректор А.Егорова",
                                 "amara.org",
                                 "Subtitles by the Amara.org community"};
        for (const char* p : phrases) {
            QTest::newRow(p) << QString::fromUtf8(p) << true;
        }
    }
    void hallucinations() {
        QFETCH(QString, text);
        QFETCH(bool, dropped);
        QCOMPARE(TranscriptionService::isHallucination(text), dropped);
    }

    void modelFolderMove_data() {
        QTest::addColumn<bool>("hasNew");
        QTest::addColumn<bool>("hasOld");
        QTest::addColumn<bool>("moved");
        QTest::newRow("neither") << false << false << false;
        QTest::newRow("both: nothing moved") << true << true << false;
        QTest::newRow("only new") << true << false << false;
        QTest::newRow("only old: moved") << false << true << true;
    }
    void modelFolderMove() {
        QFETCH(bool, hasNew);
        QFETCH(bool, hasOld);
        QFETCH(bool, moved);
        const QString newModels = dataBase() + "/models";
        const QString oldModels = home->path() + "/Documents/huggingface/models";
        if (hasNew) {
            writeText(newModels + "/new.txt", "n");
        }
        if (hasOld) {
            writeText(oldModels + "/org/m/config.json", "{}");
        }
        QCOMPARE(TranscriptionService::modelDownloadBase(), dataBase());
        QCOMPARE(QFile::exists(newModels + "/org/m/config.json"), moved);
        QCOMPARE(QFileInfo::exists(oldModels), hasOld && !moved);
        const QStringList lines = console->taken();
        QCOMPARE(lines,
                 moved ? QStringList{"[TranscriptionService] Migrated model cache → " + newModels} : QStringList{});
    }

    void failedMoveKeepsTheOldFolder() {
        writeText(home->path() + "/Documents/huggingface/models/org/m/config.json", "{}");
        writeText(home->path() + "/data", "a file where the data folder should be");
        QCOMPARE(TranscriptionService::modelDownloadBase(), home->path() + "/Documents/huggingface");
        const QStringList lines = console->taken();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("[TranscriptionService] Cache migration failed ("));
        QVERIFY(lines[0].endsWith("); keeping old location"));
        QVERIFY(QFile::exists(home->path() + "/Documents/huggingface/models/org/m/config.json"));
    }

    void proxyLinesLeaveOutCredentials() {
        QCOMPARE(TranscriptionService::withoutCredentials("http://user:secret@proxy.local:3128"),
                 QString("http://proxy.local:3128"));
        QCOMPARE(TranscriptionService::withoutCredentials("socks5://me@10.0.0.1:1080/"),
                 QString("socks5://10.0.0.1:1080/"));
        QCOMPARE(TranscriptionService::withoutCredentials("user:pw@host:8080"), QString("host:8080"));
        QCOMPARE(TranscriptionService::withoutCredentials("http://127.0.0.1:1087"), QString("http://127.0.0.1:1087"));
        QCOMPARE(TranscriptionService::withoutCredentials("localhost,.corp"), QString("localhost,.corp"));

        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "NO_PROXY"}) {
            qunsetenv(name);
        }
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QVERIFY(console->taken().contains("[TranscriptionService] 🌐 No proxy configured (direct connection)"));
        service->unloadModel();

        qputenv("HTTPS_PROXY", "http://user:secret@proxy.local:3128");
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        qunsetenv("HTTPS_PROXY");
        const QStringList lines = console->taken();
        QVERIFY(lines.contains("[TranscriptionService] 🌐 Environment HTTPS_PROXY: http://proxy.local:3128"));
        for (const auto& line : lines) {
            QVERIFY2(!line.contains("secret") && !line.contains("user:"), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TranscriptionServiceTest)
#include "TranscriptionServiceTest.moc"
