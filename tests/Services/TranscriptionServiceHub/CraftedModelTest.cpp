// The real Whisper engine through the service: the crafted model, served by the loopback hub, downloaded and
// loaded like a catalogue model, turns spoken audio into its sentence.

#include "../../support/DamagedWeights.h"
#include "../../support/HubServerProcess.h"

#include "Services/SpeechEngine.h"
#include "Services/SpeechRecognizer.h"
#include "Services/TranscriptionService.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include <memory>
#include <stop_token>

namespace {

// Carries a task's exception out as text: QCoro's waitFor() does not return for a task that throws.
QString failureOf(QCoro::Task<QString> task) {
    return QCoro::waitFor([](QCoro::Task<QString> t) -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    }(std::move(task)));
}

} // namespace

class CraftedModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    AudioData audio;
    std::unique_ptr<HubServerProcess> hub;

    // A service with the crafted model downloaded from the hub and loaded.
    std::unique_ptr<TranscriptionService> loadedService() {
        auto service = std::make_unique<TranscriptionService>();
        QSignalSpy progress(service.get(), &TranscriptionService::loadProgressStream);
        QCoro::waitFor([](TranscriptionService& s) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await s.loadModel(TranscriptionService::smallestModel, std::nullopt);
        }(*service));
        [&] {
            QCOMPARE(progress.count(), 3);
            QCOMPARE(progress.last().at(0).toDouble(), 1.0);
            QVERIFY(service->isModelLoaded());
        }();
        return service;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
        const QString repo = home.path() + "/served/distil-whisper/distil-large-v3";
        QCOMPARE(QProcess::execute(QStringLiteral(WHISPER_FIXTURE), {"--crafted", repo}), 0);
        const QString wav = home.path() + "/speech.wav";
        const QString raw = home.path() + "/speech.f32";
        QCOMPARE(QProcess::execute("espeak-ng", {"-w", wav, "Please write this sentence down for me."}), 0);
        QCOMPARE(QProcess::execute(
                     "sox", {wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", raw}),
                 0);
        QFile f(raw);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        audio.samples.resize(bytes.size() / sizeof(float));
        std::memcpy(audio.samples.data(), bytes.data(), audio.samples.size() * sizeof(float));
        QVERIFY(audio.samples.size() > 16000);

        hub = std::make_unique<HubServerProcess>((home.path() + "/served").toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));
    }

    void speechBecomesTheCraftedSentence() {
        auto service = loadedService();
        QVERIFY(service);
        const QString text = QCoro::waitFor([](TranscriptionService& s, AudioData a) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return co_await s.transcribe(std::move(a), "en", std::nullopt);
        }(*service, audio));
        QCOMPARE(text, QString("Hello from Quillmic."));
        const QString live = QCoro::waitFor([](TranscriptionService& s, std::vector<float> a) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return co_await s.transcribeStreaming(std::move(a), "");
        }(*service, audio.samples));
        QCOMPARE(live, QString("Hello from Quillmic."));
    }

    // One header byte of the downloaded weights changed in place (same size): the load finds it malformed, the
    // hashes of the listing name the file, and it is set aside and downloaded again, once.
    void aModelDamagedInPlaceIsFetchedAgain() {
        loadedService().reset();
        const QString weights = home.path() + "/data/Quillmic/models/distil-whisper/distil-large-v3/model.safetensors";
        QVERIFY(damageSafetensorsHeader(weights));
        hub->reset();
        auto service = loadedService();
        QVERIFY(service);
        QVERIFY(QFile::exists(weights + ".damaged"));
        const auto log = nlohmann::json::parse(hub->requestLog());
        int fetched = 0;
        for (const auto& e : log) {
            fetched += e["path"].get<std::string>().rfind("/_lfs/", 0) == 0 ? 1 : 0;
        }
        QCOMPARE(fetched, 1);
        QFile logFile(home.path() + "/state/Quillmic/Quillmic.log");
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QVERIFY(logFile.readAll().contains(
            "model.safetensors did not match the hub's hash; set aside as .damaged, downloading again"));
    }

    // A vocabulary far beyond what Whisper can use is encoded by its tail only, and gives the very tokens the
    // whole text's encoding ends with: whatever the words, spaces and scripts around the cut.
    void aVastVocabularyIsEncodedByItsTail() {
        loadedService().reset();
        const auto recognizer = SpeechEngine::createDefault()->load(
            (home.path() + "/data/Quillmic/models/distil-whisper/distil-large-v3").toStdString(), {});
        QVERIFY(recognizer);
        const int32_t begin = recognizer->specialTokenBegin().value();
        const auto words = [](int count, const QString& pattern) {
            QStringList out;
            for (int i = 0; i < count; ++i) {
                out << pattern.arg(i);
            }
            return out.join(", ");
        };
        const QList<std::pair<const char*, QString>> cases = {
            {"a few words", "Quillmic, Kubernetes"},
            {"many words", words(60000, "term%1")},
            {"scripts and marks", words(20000, "naïve Kubernetes東京 café-%1 Ёлка")},
            {"runs of spaces and tabs", words(20000, "a  b		 c   %1")},
            {"digits and punctuation", words(20000, "v%1.2, (x), 'quoted' it's")},
            {"one long word", QString("x").repeated(20000)},
        };
        for (const auto& [name, prompt] : cases) {
            qsizetype longest = 0;
            const TranscriptionService::Encoder encode = [&](const QString& text) {
                longest = std::max(longest, text.size());
                return recognizer->encode(text);
            };
            std::vector<int32_t> whole = TranscriptionService::promptTokens(recognizer->encode(" " + prompt), begin);
            if (whole.size() > TranscriptionService::promptTokenLimit) {
                whole.erase(whole.begin(), whole.end() - TranscriptionService::promptTokenLimit);
            }
            QVERIFY2(TranscriptionService::vocabularyPromptTokens(prompt, encode, begin) == whole, name);
            if (prompt.size() > 100000) {
                QVERIFY2(longest < 20000, name);
            }
        }
    }

    void cancellationReachesTheEngine() {
        auto service = loadedService();
        QVERIFY(service);

        // A superseded live pass gives nothing; the same pass left alone gives the sentence.
        std::stop_source superseded;
        superseded.request_stop();
        const QString live = QCoro::waitFor(
            [](TranscriptionService& s, std::vector<float> a, std::stop_token cancel) -> QCoro::Task<QString> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                co_return co_await s.transcribeStreaming(std::move(a), "", cancel);
            }(*service, audio.samples, superseded.get_token()));
        QCOMPARE(live, QString());

        // Quitting during a long take (twenty windows) stops the engine instead of waiting for the rest of it.
        AudioData longTake = audio;
        while (longTake.samples.size() < size_t(16000 * 30 * 20)) {
            longTake.samples.insert(longTake.samples.end(), audio.samples.begin(), audio.samples.end());
        }
        auto running = [](TranscriptionService& s, AudioData a) -> QCoro::Task<QString> {
            co_return co_await s.transcribe(std::move(a), "en", std::nullopt);
        }(*service, std::move(longTake));
        service.reset();
        QCOMPARE(failureOf(std::move(running)), QStringLiteral("transcription cancelled"));
    }
};

QTEST_GUILESS_MAIN(CraftedModelTest)
#include "CraftedModelTest.moc"
