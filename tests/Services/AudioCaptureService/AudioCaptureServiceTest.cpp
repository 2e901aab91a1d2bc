#include "EventPump.h"

#include "Platform/Console.h"
#include "Platform/fake/FakeAudioSystem.h"
#include "Services/AudioCaptureError.h"
#include "Services/AudioCaptureService.h"
#include "Services/AudioEngineError.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class AudioCaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        auto fake = std::make_unique<FakeAudioSystem>();
        system = fake.get();
        system->sourceList = {{1, "mic", "Built-in", 2, false}, {2, "spk.monitor", "Monitor", 2, true}};
        service = std::make_unique<AudioCaptureService>(std::move(fake));
        QObject::connect(service.get(), &AudioCaptureService::levelStream,
                         [this](float level) { levels.push_back(level); });
        Console::setObserver([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.append(line);
        });
    }
    void TearDown() override { Console::setObserver(nullptr); }

    void start(std::optional<QString> uid = std::nullopt) { awaitTask(service->startRecording(uid)); }
    AudioData stop() { return awaitTask(service->stopRecording()); }
    // Delivers a block from the "stream thread" and lets it reach the service.
    void deliver(std::vector<float> samples) {
        qsizetype before = service->currentSampleCount();
        system->lastInput()->deliver(samples);
        pumpUntil([&] { return service->currentSampleCount() >= before + static_cast<qsizetype>(samples.size()); },
                  1000);
    }
    QStringList printed() {
        std::lock_guard lock(mutex);
        return lines;
    }

    FakeAudioSystem* system = nullptr;
    std::unique_ptr<AudioCaptureService> service;
    std::vector<float> levels;
    std::mutex mutex;
    QStringList lines;
};

} // namespace

TEST_F(AudioCaptureServiceTest, ConvertsOnlyWhatIsNot16kMono) {
    struct Case {
        double rate;
        int channels;
        bool converts;
    };
    const Case cases[] = {{16000, 1, false}, {48000, 2, true}, {16000, 2, true}, {44100, 1, true}};
    for (const Case& c : cases) {
        system->format = {c.rate, c.channels};
        start();
        auto input = system->lastInput();
        EXPECT_EQ(input->blockFrames, 4096);
        EXPECT_EQ(input->convertTo.has_value(), c.converts) << c.rate << " Hz, " << c.channels << " ch";
        if (c.converts) {
            EXPECT_EQ(*input->convertTo, 16000.0);
        }
        stop();
        EXPECT_TRUE(input->tapRemoved && input->stopped);
    }
}

TEST_F(AudioCaptureServiceTest, PreferredDeviceSelection) {
    struct Case {
        std::optional<QString> uid;
        int setDeviceStatus;
        bool deviceRequested;
        QStringList lines;
    };
    const Case cases[] = {
        {std::nullopt, 0, false, {}},
        {QString(""), 0, false, {}},
        {QString("mic"), 0, true, {}},
        {QString("nope"), 0, false, {"[AudioCapture] Preferred input device nope not found; using system default"}},
        {QString("spk.monitor"),
         0,
         false,
         {"[AudioCapture] Preferred input device spk.monitor not found; using system default"}},
        {QString("mic"), 25, true, {"[AudioCapture] Failed to set input device mic (err 25); using system default"}},
    };
    for (const Case& c : cases) {
        SetUp();
        system->setDeviceStatus = c.setDeviceStatus;
        start(c.uid);
        EXPECT_TRUE(service->isRecording());
        EXPECT_EQ(system->lastInput()->deviceRequested, c.deviceRequested) << c.uid.value_or("(none)").toStdString();
        EXPECT_EQ(printed(), c.lines);
        stop();
    }
}

TEST_F(AudioCaptureServiceTest, StartFailures) {
    start();
    EXPECT_THROW(start(), AudioCaptureError);
    EXPECT_TRUE(service->isRecording());
    stop();

    system->format = {48000, 2};
    system->converterAvailable = false;
    try {
        start();
        FAIL() << "an input that cannot be converted started";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.value(), AudioCaptureError::Case::formatError);
        EXPECT_EQ(error.description(), "Failed to configure audio format");
    }
    EXPECT_FALSE(service->isRecording());

    system->startError = AudioInput::Error{6, "Cannot reach the sound server: Connection refused (error 6)"};
    system->format = {0, 0};
    try {
        start();
        FAIL() << "started without a server";
    } catch (const AudioEngineError& error) {
        EXPECT_EQ(error.code(), 6);
        EXPECT_EQ(QString::fromUtf8(error.what()), "Cannot reach the sound server: Connection refused (error 6)");
    }
    EXPECT_FALSE(service->isRecording());
    EXPECT_TRUE(stop().samples.empty());
}

TEST_F(AudioCaptureServiceTest, BuffersSnapshotsAndLevels) {
    EXPECT_EQ(service->recentRMS(100), 0.0f);
    start();
    deliver(std::vector<float>(1300, 0.1f));
    ASSERT_EQ(levels.size(), 3u); // blocks of 512, 512 and 276
    EXPECT_NEAR(levels[0], 0.6645398f * 0.5f, 1e-5f);

    std::vector<float> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 100.0f;
    }
    deliver(ramp);
    EXPECT_EQ(service->currentSampleCount(), 1400);
    auto [tail, end] = service->snapshot(1350);
    EXPECT_EQ(end, 1400);
    EXPECT_EQ(tail, std::vector<float>(ramp.begin() + 50, ramp.end()));
    auto [past, endPast] = service->snapshot(5000);
    EXPECT_TRUE(past.empty());
    EXPECT_EQ(endPast, 1400);
    EXPECT_NEAR(service->recentRMS(2), std::sqrt((0.98f * 0.98f + 0.99f * 0.99f) / 2), 1e-6f);
    EXPECT_NEAR(service->recentRMS(1'000'000), service->recentRMS(1400), 1e-7f);

    levels.clear();
    AudioData data = stop();
    EXPECT_EQ(data.samples.size(), 1400u);
    EXPECT_EQ(data.sampleRate, 16000);
    EXPECT_EQ(levels, std::vector<float>{0.0f});
    EXPECT_EQ(service->currentSampleCount(), 0);
}

TEST_F(AudioCaptureServiceTest, StopWithoutRecordingGivesNothingAndPublishesZero) {
    AudioData data = stop();
    EXPECT_TRUE(data.samples.empty());
    EXPECT_EQ(levels, std::vector<float>{0.0f});
}

TEST_F(AudioCaptureServiceTest, BlocksOfAnEarlierRecordingNeverReachTheNextOne) {
    start();
    auto first = system->lastInput();
    deliver(std::vector<float>(10, 0.5f));
    // A block the stream posted just before the stop is still queued when the stop runs: it belongs to the take.
    first->onBlock(std::vector<float>(7, 0.5f));
    EXPECT_EQ(stop().samples.size(), 17u);
    first->started = true;
    first->stopped = false;
    start();
    first->onBlock = nullptr;
    pumpFor(50);
    EXPECT_EQ(service->currentSampleCount(), 0);
    stop();
}

TEST_F(AudioCaptureServiceTest, AStreamThatDiesEndsTheRecordingAndKeepsTheTake) {
    start();
    deliver(std::vector<float>(4000, 0.2f));
    QStringList told;
    QObject::connect(service.get(), &AudioCaptureService::recordingFailed,
                     [&](const QString& message) { told << message; });
    system->lastInput()->fail({14, "The recording stopped: Connection terminated (error 14)"});
    ASSERT_TRUE(pumpUntil([&] { return !service->isRecording(); }, 1000));
    // The owner of the dictation hears it, once.
    EXPECT_EQ(told, QStringList{"The recording stopped: Connection terminated (error 14)"});
    EXPECT_TRUE(system->lastInput()->stopped || pumpUntil([&] { return system->lastInput()->stopped; }, 1000));
    EXPECT_TRUE(printed().contains("[AudioCapture] Recording ended early: The recording stopped: Connection "
                                   "terminated (error 14)"));

    system->startError = AudioInput::Error{6, "Cannot reach the sound server: Connection refused (error 6)"};
    AudioData data = stop();
    EXPECT_EQ(data.samples.size(), 4000u);
    EXPECT_THROW(start(), AudioEngineError);
}
