// The real Whisper engine through the service: the crafted model, served by the loopback hub, downloaded and
// loaded like a catalogue model, turns spoken audio into its sentence.

#include "../../support/HubServerProcess.h"

#include "Services/TranscriptionService.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class CraftedModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void speechBecomesTheCraftedSentence() {
        QTemporaryDir home;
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
        AudioData audio;
        audio.samples.resize(bytes.size() / sizeof(float));
        std::memcpy(audio.samples.data(), bytes.data(), audio.samples.size() * sizeof(float));
        QVERIFY(audio.samples.size() > 16000);

        HubServerProcess hub((home.path() + "/served").toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
        TranscriptionService service;
        QSignalSpy progress(&service, &TranscriptionService::loadProgressStream);
        QCoro::waitFor([](TranscriptionService& s) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await s.loadModel(TranscriptionService::smallestModel, std::nullopt);
        }(service));
        QCOMPARE(progress.count(), 3);
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QVERIFY(service.isModelLoaded());

        const QString text = QCoro::waitFor([](TranscriptionService& s, AudioData a) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return co_await s.transcribe(std::move(a), "en", std::nullopt);
        }(service, audio));
        QCOMPARE(text, QString("Hello from Quillmic."));
        const QString live = QCoro::waitFor([](TranscriptionService& s, std::vector<float> a) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return co_await s.transcribeStreaming(std::move(a), "");
        }(service, audio.samples));
        QCOMPARE(live, QString("Hello from Quillmic."));
    }
};

QTEST_GUILESS_MAIN(CraftedModelTest)
#include "CraftedModelTest.moc"
