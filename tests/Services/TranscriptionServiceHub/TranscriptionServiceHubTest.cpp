// The speech service's model loading against the loopback hub: progress sequences, the one fallback, resume
// after a cut, a corrupt download, a load during a load, and the offline second load.

#include "../../support/HubServerProcess.h"
#include "../../support/TestHome.h"
#include "../TranscriptionService/FakeSpeechEngine.h"
#include "../TranscriptionService/WaitForTask.h"

#include "App/LogFile.h"
#include "Services/TranscriptionService.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QList<double> values(const QSignalSpy& spy) {
    QList<double> out;
    for (const auto& args : spy) {
        out << args.at(0).toDouble();
    }
    return out;
}

} // namespace

class TranscriptionServiceHubTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<HubServerProcess> hub;
    std::shared_ptr<FakeSpeechState> fake;
    std::unique_ptr<TranscriptionService> service;
    QByteArray weights;

    QString served(const QString& repo) const { return home->path() + "/served/" + repo; }
    QString stored(const QString& repo) const { return home->path() + "/data/Quillmic/models/" + repo; }

    void serve(const QString& repo) {
        writeBytes(served(repo) + "/config.json", R"({"d_model": 64})");
        writeBytes(served(repo) + "/tokenizer.json", R"({"model": {"type": "BPE"}})");
        writeBytes(served(repo) + "/generation_config.json", "{}");
        writeBytes(served(repo) + "/model.safetensors", weights);
        writeBytes(served(repo) + "/pytorch_model.bin", "not wanted");
    }
    int contentRequests() const {
        int n = 0;
        for (const auto& e : nlohmann::json::parse(hub->requestLog())) {
            n += e["path"].get<std::string>().rfind("/_lfs/", 0) == 0 ? 1 : 0;
        }
        return n;
    }

private Q_SLOTS:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(TestHome::use(*home));
        QDir().mkpath(home->path() + "/served");
        weights.resize(400000);
        for (int i = 0; i < weights.size(); ++i) {
            weights[i] = char((unsigned(i) * 7919u) >> 3);
        }
        hub = std::make_unique<HubServerProcess>((home->path() + "/served").toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));
        fake = std::make_shared<FakeSpeechState>();
        service = std::make_unique<TranscriptionService>(std::make_unique<FakeSpeechEngine>(fake));
    }
    void cleanup() {
        service.reset();
        hub.reset();
        home.reset();
    }

    void progressSequences_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("servedRepos");
        QTest::addColumn<QList<double>>("progress");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("good load") << "openai_whisper-large-v3-v20240930_turbo"
                                   << QStringList{"openai/whisper-large-v3-turbo"} << QList<double>{0, 0.1, 1}
                                   << "openai_whisper-large-v3-v20240930_turbo";
        QTest::newRow("smallest fails") << TranscriptionService::smallestModel << QStringList{}
                                        << QList<double>{0, 0.1, -1} << "";
        QTest::newRow("other fails, retry loads the smallest")
            << "openai_whisper-large-v3-v20240930" << QStringList{"distil-whisper/distil-large-v3"}
            << QList<double>{0, 0.1, 0, 0.1, 1} << TranscriptionService::smallestModel;
        QTest::newRow("both fail") << "openai_whisper-large-v3-v20240930" << QStringList{}
                                   << QList<double>{0, 0.1, 0, 0.1, -1} << "";
    }
    void progressSequences() {
        QFETCH(QString, model);
        QFETCH(QStringList, servedRepos);
        QFETCH(QList<double>, progress);
        QFETCH(QString, loaded);
        for (const auto& repo : servedRepos) {
            serve(repo);
        }
        QSignalSpy spy(service.get(), &TranscriptionService::loadProgressStream);
        wait(service->loadModel(model, std::nullopt));
        QCOMPARE(values(spy), progress);
        QCOMPARE(service->isModelLoaded(), !loaded.isEmpty());
        QCOMPARE(service->loadedModelName().value_or(""), loaded);
        QVERIFY(!service->isLoading());

        // The four kinds of log-file line, and nothing else.
        const QStringList lines = QString::fromUtf8(readAll(LogFile::path())).split('\n', Qt::SkipEmptyParts);
        for (const auto& line : lines) {
            QVERIFY2(line.contains("] [TranscriptionService] ❌ Failed to load model ") ||
                         line.contains("] [TranscriptionService] 🔄 Retrying with the smallest model...") ||
                         line.contains("] [TranscriptionService] 📁 Model folder: ") ||
                         line.contains("] [TranscriptionService] ✅ Model "),
                     qPrintable(line));
        }
        const int failures = progress.count(0.0) - (loaded.isEmpty() ? 0 : 1);
        QCOMPARE(lines.filter("❌ Failed to load model").size(), failures);
        QCOMPARE(lines.filter("🔄 Retrying").size(), progress.count(0.0) - 1);
        QCOMPARE(lines.filter("✅ Model " + loaded + " loaded successfully in ").size(), loaded.isEmpty() ? 0 : 1);
    }

    void cutDownloadResumesOnTheNextLoad() {
        serve("distil-whisper/distil-large-v3");
        hub->setRules(R"([{"match": "model.safetensors", "action": "cut", "after": 50000}])");
        QSignalSpy spy(service.get(), &TranscriptionService::loadProgressStream);
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QCOMPARE(values(spy), (QList<double>{0, 0.1, -1}));
        QVERIFY(!QFile::exists(stored("distil-whisper/distil-large-v3") + "/model.safetensors"));

        hub->reset();
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QVERIFY(service->isModelLoaded());
        QCOMPARE(readAll(stored("distil-whisper/distil-large-v3") + "/model.safetensors"), weights);
        QVERIFY(!QFile::exists(stored("distil-whisper/distil-large-v3") + "/pytorch_model.bin"));
        const auto log = nlohmann::json::parse(hub->requestLog());
        bool resumed = false;
        for (const auto& e : log) {
            resumed = resumed || (e["range"].is_string() && e["range"].get<std::string>().rfind("bytes=", 0) == 0 &&
                                  e["range"].get<std::string>() != "bytes=0-");
        }
        QVERIFY(resumed);

        // Complete on disk: the next load needs no hub at all.
        service->unloadModel();
        hub.reset();
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QVERIFY(service->isModelLoaded());
        QCOMPARE(fake->loads, 2); // the cut load never reached the engine
    }

    void corruptDownloadIsNeverLoaded() {
        serve("distil-whisper/distil-large-v3");
        hub->setRules(R"([{"match": "model.safetensors", "action": "corrupt", "offset": 4242}])");
        QSignalSpy spy(service.get(), &TranscriptionService::loadProgressStream);
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QCOMPARE(values(spy), (QList<double>{0, 0.1, -1}));
        QCOMPARE(fake->loads, 0);
        QVERIFY(!service->isModelLoaded());
        QVERIFY(!QFile::exists(stored("distil-whisper/distil-large-v3") + "/model.safetensors"));
        QVERIFY(readAll(LogFile::path()).contains("corrupt"));
        // Fetched twice, damaged both times: said as such, not as a connection fault.
        QCOMPARE(contentRequests(), 2);
        QVERIFY(service->lastLoadArrivedDamaged());
    }

    void aDownloadDamagedOnceIsFetchedAgainByItself() {
        serve("distil-whisper/distil-large-v3");
        hub->setRules(R"([{"match": "model.safetensors", "action": "corrupt", "offset": 4242, "times": 1}])");
        QSignalSpy spy(service.get(), &TranscriptionService::loadProgressStream);
        wait(service->loadModel(TranscriptionService::smallestModel, std::nullopt));
        QCOMPARE(values(spy), (QList<double>{0, 0.1, 1}));
        QVERIFY(service->isModelLoaded());
        QCOMPARE(contentRequests(), 2);
        QVERIFY(!service->lastLoadArrivedDamaged());
    }

    void loadDuringALoadReturnsAtOnce() {
        serve("distil-whisper/distil-large-v3");
        hub->setRules(
            R"([{"match": "model.safetensors", "action": "stall", "after": 1000, "seconds": 2, "times": 1}])");
        QSignalSpy spy(service.get(), &TranscriptionService::loadProgressStream);
        auto first = service->loadModel(TranscriptionService::smallestModel, std::nullopt);
        QVERIFY(service->isLoading());
        bool secondDone = false;
        auto second = [](TranscriptionService* s, bool& done) -> QCoro::Task<void> {
            co_await s->loadModel("openai_whisper-large-v3-v20240930", std::nullopt);
            done = true;
        }(service.get(), secondDone);
        QVERIFY(secondDone); // returned without waiting
        QCOMPARE(values(spy), (QList<double>{0, 0.1}));
        wait(std::move(first));
        QCOMPARE(service->loadedModelName().value_or(""), TranscriptionService::smallestModel);
        QCOMPARE(values(spy), (QList<double>{0, 0.1, 1}));
    }
};

QTEST_GUILESS_MAIN(TranscriptionServiceHubTest)
#include "TranscriptionServiceHubTest.moc"
