// Model switches asked for from two windows at once, and a switch that meets a load already running, against the
// real speech service with an engine whose loads end only when the test lets them.

#include "Coordinators/ModelSwitcher.h"
#include "App/AppState.h"
#include "Models/WhisperModel.h"
#include "Platform/SettingsStore.h"
#include "Services/SpeechEngine.h"
#include "Services/TranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace {

const QString small = WhisperModelCatalog::smallestId;
const QString medium = WhisperModelCatalog::defaultId;
const QString large = QStringLiteral("openai_whisper-large-v3-v20240930");

class StubRecognizer : public SpeechRecognizer {
public:
    explicit StubRecognizer(std::filesystem::path f) : folder(std::move(f)) {}
    std::optional<QString> modelFolder() const override { return QString::fromStdString(folder.string()); }
    std::optional<int32_t> specialTokenBegin() const override { return std::nullopt; }
    std::vector<int32_t> encode(const QString&) const override { return {}; }
    std::vector<QString> transcribe(const std::vector<float>&, const SpeechDecodingOptions&,
                                    const std::atomic<bool>&) override {
        return {};
    }

private:
    std::filesystem::path folder;
};

// Each load waits until the test has released as many loads as have begun.
struct Gate {
    std::mutex lock;
    std::condition_variable_any changed;
    QStringList begun; // repository folders, in order
    int released = 0;

    int begunCount() {
        std::lock_guard g(lock);
        return int(begun.size());
    }
    void release() {
        std::lock_guard g(lock);
        ++released;
        changed.notify_all();
    }
};

class GatedEngine : public SpeechEngine {
public:
    explicit GatedEngine(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder, std::stop_token stop) override {
        std::unique_lock g(gate->lock);
        gate->begun << QString::fromStdString(folder.filename().string());
        const int mine = int(gate->begun.size());
        gate->changed.wait(g, stop, [&] { return gate->released >= mine; });
        return std::make_shared<StubRecognizer>(folder);
    }
    int maxTokenContext() const override { return 224; }

private:
    std::shared_ptr<Gate> gate;
};

void writeText(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class ModelSwitcherTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;
    std::shared_ptr<Gate> gate;
    std::unique_ptr<TranscriptionService> service;
    std::unique_ptr<ModelSwitcher> switcher;
    // The loaded flag as the state published it, with the model the engine then held.
    QList<std::pair<bool, QString>> published;

    // The window's part of a choice: store it, then switch.
    void choose(const QString& modelId) {
        state->setSelectedModel(modelId);
        switcher->switchTo(modelId);
    }

private Q_SLOTS:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (home->path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
        // Folders an earlier download completed, so no load needs the hub.
        for (const QString repo :
             {"distil-whisper/distil-large-v3", "openai/whisper-large-v3-turbo", "openai/whisper-large-v3"}) {
            const QString folder = home->path() + "/data/Quillmic/models/" + repo;
            writeText(folder + "/config.json", "{}\n");
            writeText(folder + "/.quillmic-download.json", R"({"files": [{"path": "config.json", "size": 3}]})");
        }
        store = std::make_unique<SettingsStore>(home->path() + "/config/Quillmic/settings.json");
        state = std::make_unique<AppState>(*store);
        gate = std::make_shared<Gate>();
        service = std::make_unique<TranscriptionService>(std::make_unique<GatedEngine>(gate));
        switcher = std::make_unique<ModelSwitcher>(*state, *service);
        published.clear();
        connect(state.get(), &AppState::isModelLoadedChanged, this, [this](bool loaded) {
            published.append({loaded, service->loadedModelName().value_or(QString())});
        });
    }

    void cleanup() {
        gate->release();
        gate->release();
        gate->release();
        switcher.reset();
        service.reset();
        state.reset();
        store.reset();
        home.reset();
    }

    void aChoiceDuringASwitchEndsWithTheLastChoiceLoaded() {
        choose(small);
        QVERIFY(switcher->isSwitching());
        QTRY_COMPARE(gate->begunCount(), 1);
        // The second window's choice, then the first window's again with another model.
        choose(large);
        choose(medium);
        QVERIFY(switcher->isSwitching());
        gate->release();
        QTRY_COMPARE(gate->begunCount(), 2);
        QCOMPARE(gate->begun.last(), QString("whisper-large-v3-turbo"));
        QVERIFY(!state->isModelLoaded());
        gate->release();
        QTRY_VERIFY(!switcher->isSwitching());
        QVERIFY(state->isModelLoaded());
        QCOMPARE(service->loadedModelName(), medium);
        QCOMPARE(gate->begunCount(), 2);
        // The state never called a model loaded while the engine held another than the one selected at the end.
        for (const auto& [loaded, model] : published) {
            QVERIFY(!loaded || model == medium);
        }
    }

    void aSwitchThatMeetsAnotherLoadWaitsForItAndLoadsTheChoice() {
        // A load that is not a switch (the start-up one) is running when the choice comes.
        service->loadModel(small, std::nullopt);
        QTRY_COMPARE(gate->begunCount(), 1);
        choose(medium);
        QVERIFY(switcher->isSwitching());
        gate->release();
        QTRY_COMPARE(gate->begunCount(), 2);
        QCOMPARE(gate->begun.last(), QString("whisper-large-v3-turbo"));
        gate->release();
        QTRY_VERIFY(!switcher->isSwitching());
        QVERIFY(state->isModelLoaded());
        QCOMPARE(service->loadedModelName(), medium);
    }

    void choosingTheModelAnotherLoadBringsLoadsItOnce() {
        // The start-up load of the selected model is running when its card is clicked.
        service->loadModel(medium, std::nullopt);
        QTRY_COMPARE(gate->begunCount(), 1);
        choose(medium);
        QVERIFY(switcher->isSwitching());
        gate->release();
        QTRY_VERIFY(!switcher->isSwitching());
        QCOMPARE(gate->begunCount(), 1);
        QCOMPARE(service->loadedModelName(), medium);
        QVERIFY(state->isModelLoaded());
    }

    void choosingTheModelBeingLoadedAgainLoadsItOnce() {
        choose(large);
        QTRY_COMPARE(gate->begunCount(), 1);
        choose(large);
        gate->release();
        QTRY_VERIFY(!switcher->isSwitching());
        QCOMPARE(gate->begunCount(), 1);
        QCOMPARE(service->loadedModelName(), large);
        QVERIFY(state->isModelLoaded());
    }
};

QTEST_MAIN(ModelSwitcherTest)
#include "ModelSwitcherTest.moc"
