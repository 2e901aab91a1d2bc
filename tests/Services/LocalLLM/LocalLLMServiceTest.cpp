#include "Services/LocalLLMService.h"
#include "DamagedWeights.h"
#include "FixtureModel.h"
#include "HubServerProcess.h"
#include "Models/FormattingModel.h"
#include "Platform/SystemLog.h"
#include "SentenceModel.h"
#include "common/hub/HubCache.h"
#include "llm/Model.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <cmath>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// QCoro::waitFor loses a task's exception, so failures are caught inside a coroutine.
template <typename T> QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const LocalLLMError& e) {
        co_return e.description();
    }
    co_return std::nullopt;
}

QCoro::Task<QString> textOf(QCoro::Task<QString> task) {
    try {
        co_return co_await std::move(task);
    } catch (const LocalLLMError& e) {
        co_return QStringLiteral("error: ") + e.description();
    }
}

} // namespace

class LocalLLMServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<HubServerProcess> hub;
    QMutex logMutex;
    QStringList logLines;

    QStringList lines() {
        QMutexLocker lock(&logMutex);
        return logLines;
    }

private Q_SLOTS:
    void initTestCase() {
        const fs::path root = dir.path().toStdString();
        qm::llm::test::writeFixtureModel(root / "served/org/tiny-qwen", {});
        qm::llm::test::FixtureSpec phi;
        phi.phi3 = true;
        phi.groupSize = 32;
        qm::llm::test::writeFixtureModel(root / "served/org/tiny-phi", phi);
        qm::llm::test::writeFixtureModel(root / "served/org/tiny-quit", {});
        qm::llm::test::writeFixtureModel(root / "served/org/tiny-damaged", {});
        qm::llm::test::writeSentenceModel(root / "served/org/two-lines", {"First line\nsecond line."});
        hub = std::make_unique<HubServerProcess>(root / "served");
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));
        qputenv("HF_HUB_CACHE", QByteArray::fromStdString((root / "cache").string()));
        qputenv("NO_PROXY", "*");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString((root / "state").string()));
        SystemLog::setSink([this](const SystemLog::Entry& e) {
            QMutexLocker lock(&logMutex);
            if (e.category == QLatin1String("LocalLLM")) {
                logLines << e.message;
            }
        });
    }

    void cleanupTestCase() {
        SystemLog::setSink(nullptr);
        hub.reset();
    }

    void catalogueListsTheThreeModelsInOrder() {
        const auto& all = FormattingModelCatalog::all();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].id, QStringLiteral("mlx-community/Qwen2.5-0.5B-Instruct-4bit"));
        QCOMPARE(all[1].name, QStringLiteral("Qwen 1.5B"));
        QCOMPARE(all[1].size, QStringLiteral("~900 MB"));
        QCOMPARE(all[2].description, QStringLiteral("Highest quality, slower"));
    }

    void loadsFromTheHubIntoTheSharedCacheAndSkipsAReload() {
        LocalLLMService service;
        QSignalSpy progress(&service, &LocalLLMService::loadProgressStream);
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/tiny-qwen")))), std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(service.isModelLoaded());
        QCOMPARE(service.loadedModelId(), std::optional<QString>(QStringLiteral("org/tiny-qwen")));
        QVERIFY(!service.isLoading());
        QVERIFY(progress.size() >= 3);
        QCOMPARE(progress.at(0).at(0).toDouble(), 0.05);
        QCOMPARE(progress.at(1).at(0).toDouble(), 0.1);
        bool sawOne = false;
        for (const auto& value : progress) {
            const double v = value.at(0).toDouble();
            QVERIFY(v >= 0.05 && v <= 1.0);
            sawOne = sawOne || v == 1.0;
        }
        QVERIFY(sawOne);
        QVERIFY(fs::exists(fs::path(dir.path().toStdString()) / "cache/models--org--tiny-qwen/refs/main"));
        QVERIFY(lines().contains(QStringLiteral("Loading LLM model: <private>")));
        // The elapsed time is a formatted string, so it keeps the default privacy like the id.
        QVERIFY(lines().contains(QStringLiteral("LLM model loaded in <private>s: <private>")));

        progress.clear();
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/tiny-qwen")))), std::nullopt);
        QCOMPARE(progress.size(), 0);
        QVERIFY(lines().contains(QStringLiteral("LLM model already loaded: <private>")));
    }

    void aLoadDuringALoadReturnsAtOnce() {
        LocalLLMService service;
        // The weights stall for a moment, so the first load is still running when the second arrives.
        hub->setRules(
            R"([{"match": "tiny-phi/resolve/main/model.safetensors", "action": "stall", "after": 100, "seconds": 2, "times": 1}])");
        QCoro::Task<std::optional<QString>> first = failureOf(service.loadModel(QStringLiteral("org/tiny-phi")));
        QVERIFY(service.isLoading());
        QSignalSpy progress(&service, &LocalLLMService::loadProgressStream);
        QCoro::Task<std::optional<QString>> second = failureOf(service.loadModel(QStringLiteral("org/tiny-qwen")));
        // Checked before the event loop runs again, which may carry the first load's own progress.
        QCOMPARE(progress.size(), 0);
        QCOMPARE(QCoro::waitFor(std::move(second)), std::nullopt);
        QVERIFY(!service.isModelLoaded());
        QVERIFY(lines().contains(QStringLiteral("LLM model already loading, skipping")));
        QCOMPARE(QCoro::waitFor(std::move(first)), std::nullopt);
        QCOMPARE(service.loadedModelId(), std::optional<QString>(QStringLiteral("org/tiny-phi")));
        hub->reset();
    }

    void aFailedReplacementLeavesNoModel() {
        LocalLLMService service;
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/tiny-qwen")))), std::nullopt);
        QSignalSpy progress(&service, &LocalLLMService::loadProgressStream);
        const std::optional<QString> failure =
            QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/does-not-exist"))));
        QVERIFY(failure.has_value());
        QVERIFY(failure->startsWith(QStringLiteral("Could not load the language model: ")));
        QVERIFY(!service.isModelLoaded());
        QCOMPARE(service.loadedModelId(), std::nullopt);
        QCOMPARE(progress.last().at(0).toDouble(), 0.0);
        QVERIFY(lines().contains(QStringLiteral("Failed to load LLM model: <private>")));
        QCOMPARE(QCoro::waitFor(textOf(service.generate(QStringLiteral("hi"), 10, false))),
                 QStringLiteral("error: The language model is not loaded"));
    }

    void generatesAndFailsWhenCancelled() {
        LocalLLMService service;
        // A seed whose first sampled token is text, so the cancellation below always has a chunk to notice.
        service.samplingSeed = 1;
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/tiny-qwen")))), std::nullopt);
        const QString text = QCoro::waitFor(textOf(service.generate(QStringLiteral("Hello world"), 12, false)));
        QVERIFY2(!text.startsWith(QStringLiteral("error:")), qPrintable(text));
        QCOMPARE(QCoro::waitFor(textOf(service.generate(QStringLiteral("Hello world"), 0, false))), QString());

        // Also a generation that would end without another chunk (here: no token at all) fails once cancelled.
        std::stop_source stop;
        stop.request_stop();
        for (const int maxTokens : {12, 0}) {
            const QString cancelled = QCoro::waitFor(
                textOf(service.generate(QStringLiteral("Hello world"), maxTokens, false, stop.get_token())));
            QVERIFY2(cancelled == QStringLiteral("error: Generation failed: The operation was cancelled"),
                     qPrintable(cancelled));
        }
        QVERIFY(lines().contains(QStringLiteral("LLM generation failed: <private>")));
    }

    void stopOnNewlineEndsAtTheChunkWithTheLineFeed() {
        LocalLLMService service;
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(QStringLiteral("org/two-lines")))), std::nullopt);
        // The model answers "First", " line\nsecond", " line", ".": the chunk with the line feed is kept whole.
        QCOMPARE(QCoro::waitFor(textOf(service.generate(QStringLiteral("Tidy this"), 20, true))),
                 QStringLiteral("First line\nsecond"));
        QCOMPARE(QCoro::waitFor(textOf(service.generate(QStringLiteral("Tidy this"), 20, false))),
                 QStringLiteral("First line\nsecond line."));
    }

    // One header byte of the cached weights changed in place (same size): the load finds them malformed, the
    // blob's hash names the file, and it is set aside and downloaded once more; the user is told where they look.
    void aModelDamagedInTheCacheIsFetchedAgain() {
        const QString id = QStringLiteral("org/tiny-damaged");
        QCOMPARE(QCoro::waitFor(failureOf(LocalLLMService().loadModel(id))), std::nullopt);
        const fs::path root = dir.path().toStdString();
        const fs::path link =
            *qm::hub::HubCache(root / "cache").localSnapshot(id.toStdString(), "main", {}) / "model.safetensors";
        const fs::path blob = fs::canonical(link);
        QVERIFY(damageSafetensorsHeader(QString::fromStdString(blob.string())));
        hub->reset();

        LocalLLMService service;
        QStringList notices;
        connect(&service, &LocalLLMService::repairedFilesChanged, this,
                [&] { notices << service.repairedFiles().value_or(QStringLiteral("none")); });
        QCOMPARE(QCoro::waitFor(failureOf(service.loadModel(id))), std::nullopt);
        QVERIFY(service.isModelLoaded());
        QVERIFY(fs::exists(blob.string() + ".damaged"));
        int fetched = 0;
        for (const auto& e : nlohmann::json::parse(hub->requestLog())) {
            fetched += e["path"].get<std::string>().rfind("/_lfs/", 0) == 0 ? 1 : 0;
        }
        QCOMPARE(fetched, 1);
        // Shown until the model loads, then gone.
        QCOMPARE(notices, QStringList({QStringLiteral("model.safetensors"), QStringLiteral("none")}));
        QFile logFile(QString::fromStdString((root / "state/Quillmic/Quillmic.log").string()));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QVERIFY(
            logFile.readAll().contains("[LocalLLMService] ⚠️ model.safetensors did not match the hub's hash; set "
                                       "aside as .damaged, downloading again"));
    }

    void quitDuringAGenerationStopsIt() {
        auto service = std::make_unique<LocalLLMService>();
        QCOMPARE(QCoro::waitFor(failureOf(service->loadModel(QStringLiteral("org/two-lines")))), std::nullopt);
        QCoro::Task<QString> generation = textOf(service->generate(QStringLiteral("Tidy this"), 20, false));
        // A quit that waited for the generation would get its whole answer.
        service.reset();
        QCOMPARE(QCoro::waitFor(std::move(generation)),
                 QStringLiteral("error: Generation failed: The operation was cancelled"));
    }

    void quitDuringADownloadStopsIt() {
        // The weights stall for 20 s, then arrive in full; a quit that waited for them would find them cached.
        hub->setRules(
            R"([{"match": "tiny-quit/resolve/main/model.safetensors", "action": "stall", "after": 100, "seconds": 20, "times": 1}])");
        auto service = std::make_unique<LocalLLMService>();
        QCoro::Task<std::optional<QString>> load = failureOf(service->loadModel(QStringLiteral("org/tiny-quit")));
        // The weights' content request (the only large file) has begun.
        QTRY_VERIFY_WITH_TIMEOUT(hub->requestLog().find("/_lfs/") != std::string::npos, 20000);
        service.reset();
        QCoro::waitFor(std::move(load));
        const fs::path cached = fs::path(dir.path().toStdString()) / "cache/models--org--tiny-quit";
        QVERIFY(!fs::exists(cached / "refs/main"));
        if (fs::exists(cached / "snapshots")) {
            for (const auto& snapshot : fs::directory_iterator(cached / "snapshots")) {
                QVERIFY(!fs::exists(snapshot.path() / "model.safetensors"));
            }
        }
        hub->reset();
    }
};

QTEST_GUILESS_MAIN(LocalLLMServiceTest)
#include "LocalLLMServiceTest.moc"
