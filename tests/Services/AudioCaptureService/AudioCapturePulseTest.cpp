#include "EventPump.h"
#include "MicFeeder.h"
#include "TestSpeech.h"

#include "Platform/Console.h"
#include "Services/AudioCaptureService.h"
#include "Services/AudioDeviceService.h"
#include "Services/AudioLevelMonitor.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

// Runs on the shared test desktop's PulseAudio: "mic" (48 kHz stereo, the default source) and "mic2" (16 kHz
// mono) are pipe sources that this test feeds at real-time rate.
namespace {

QString fifo(const char* variable) {
    return qEnvironmentVariable(variable);
}

// Normalised correlation of a[i] with b[i + lag] over their overlap.
double correlation(const std::vector<float>& a, const std::vector<float>& b, long lag, std::size_t from,
                   std::size_t length) {
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = from; i < from + length && i < a.size(); ++i) {
        long j = static_cast<long>(i) + lag;
        if (j < 0 || j >= static_cast<long>(b.size())) {
            continue;
        }
        ab += double(a[i]) * b[static_cast<std::size_t>(j)];
        aa += double(a[i]) * a[i];
        bb += double(b[static_cast<std::size_t>(j)]) * b[static_cast<std::size_t>(j)];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

long bestLag(const std::vector<float>& a, const std::vector<float>& b, long low, long high, std::size_t from,
             std::size_t length, double* best = nullptr) {
    long lag = low;
    double top = -2;
    for (long l = low; l <= high; ++l) {
        double c = correlation(a, b, l, from, length);
        if (c > top) {
            top = c;
            lag = l;
        }
    }
    if (best != nullptr) {
        *best = top;
    }
    return lag;
}

class AudioCapturePulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fifo("QUILLMIC_TEST_MIC_FIFO").isEmpty()) << "run under scripts/with-test-desktop";
        ASSERT_TRUE(folder.isValid());
        Console::setObserver([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.append(line);
        });
    }
    void TearDown() override { Console::setObserver(nullptr); }

    // Records while `feeder` plays `frames`, then a little longer for the last blocks to come through.
    AudioData record(std::optional<QString> uid, MicFeeder& feeder, std::vector<int16_t> frames) {
        awaitTask(service.startRecording(uid));
        // Whatever an earlier test left in the fifo comes through first; let it pass.
        pumpFor(300);
        feeder.start(std::move(frames));
        pumpUntil([&] { return feeder.finished(); }, 60000);
        pumpFor(400);
        return awaitTask(service.stopRecording());
    }
    QStringList printed() {
        std::lock_guard lock(mutex);
        return lines;
    }

    QTemporaryDir folder;
    AudioCaptureService service;
    std::mutex mutex;
    QStringList lines;
};

} // namespace

TEST_F(AudioCapturePulseTest, TenSecondsOf48kStereoSpeechBecome16kMonoMatchingAnOfflineResample) {
    std::vector<int16_t> input = TestSpeech::frames(folder.path(), 10, 48000, 2);
    ASSERT_EQ(input.size(), 480000u * 2);
    std::vector<float> reference = TestSpeech::reference16k(folder.path(), input, 48000, 2);

    MicFeeder feeder(fifo("QUILLMIC_TEST_MIC_FIFO"), 48000, 2);
    AudioData data = record(std::nullopt, feeder, input);
    const std::vector<float>& recorded = data.samples;
    // 117 full blocks of 4096 frames, each giving at most 1365 samples; the partial last block is dropped.
    EXPECT_GE(recorded.size(), 155000u);
    EXPECT_LE(recorded.size(), 160500u);

    // Stale audio in the fifo can only come before the speech, so the speech starts at or after index 0.
    double global = 0;
    long lag = bestLag(recorded, reference, -8000, 500, 48000, 32000, &global);
    EXPECT_GT(global, 0.97) << "lag " << lag;

    // Every half second of speech lines up at the same lag: a repeated or dropped stretch would shift it.
    int windows = 0;
    for (std::size_t from = 8000; from + 8000 <= recorded.size(); from += 8000) {
        double energy = 0;
        for (std::size_t i = from; i < from + 8000; ++i) {
            energy += double(recorded[i]) * recorded[i];
        }
        if (energy / 8000 < 1e-5) {
            continue;
        }
        double c = 0;
        long local = bestLag(recorded, reference, lag - 200, lag + 200, from, 8000, &c);
        EXPECT_EQ(local, lag) << "window at " << from;
        EXPECT_GT(c, 0.95) << "window at " << from;
        ++windows;
    }
    EXPECT_GT(windows, 10);
    EXPECT_GT(correlation(recorded, reference, lag, 0, recorded.size()), 0.97);
}

TEST_F(AudioCapturePulseTest, ASecond16kMonoSourceChosenByUidIsCopiedUnconverted) {
    std::vector<int16_t> input = TestSpeech::frames(folder.path(), 3, 16000, 1);
    MicFeeder feeder(fifo("QUILLMIC_TEST_MIC2_FIFO"), 16000, 1);
    AudioData data = record(QString("mic2"), feeder, input);
    EXPECT_TRUE(printed().isEmpty()) << printed().join('\n').toStdString();
    ASSERT_GT(data.samples.size(), 40000u);

    // Find where a stretch of the middle of the input landed, then every sample from the speech's start
    // must be the input sample itself (s16 / 32768), as no converter ran.
    auto same = [&](std::size_t r, std::size_t i) { return data.samples[r] == float(input[i]) / 32768.0f; };
    const std::size_t probe = 24000;
    long offset = -1;
    for (std::size_t r = 0; r + 200 < data.samples.size() && offset < 0; ++r) {
        bool match = true;
        for (std::size_t k = 0; k < 200 && match; ++k) {
            match = same(r + k, probe + k);
        }
        if (match) {
            offset = static_cast<long>(r) - static_cast<long>(probe);
        }
    }
    ASSERT_GE(offset, 0) << "the input is not in the recording";
    std::size_t compared = 0;
    for (std::size_t r = static_cast<std::size_t>(offset);
         r < data.samples.size() && r - static_cast<std::size_t>(offset) < input.size(); ++r, ++compared) {
        ASSERT_TRUE(same(r, r - static_cast<std::size_t>(offset))) << "sample " << r;
    }
    EXPECT_GT(compared, 40000u);
}

TEST_F(AudioCapturePulseTest, AnUnknownUidRecordsFromTheDefaultSourceWithAConsoleLine) {
    std::vector<int16_t> input = TestSpeech::frames(folder.path(), 1, 48000, 2);
    MicFeeder feeder(fifo("QUILLMIC_TEST_MIC_FIFO"), 48000, 2);
    AudioData data = record(QString("no-such-mic"), feeder, input);
    EXPECT_EQ(printed(),
              QStringList{"[AudioCapture] Preferred input device no-such-mic not found; using system default"});
    EXPECT_GT(data.samples.size(), 10000u);
}

TEST_F(AudioCapturePulseTest, DeviceListHasTheMicrophonesAndNoMonitor) {
    QList<AudioInputDevice> devices = AudioDeviceService::availableInputDevices();
    QStringList uids;
    for (const AudioInputDevice& device : devices) {
        uids << device.uid;
        EXPECT_FALSE(device.name.isEmpty());
        EXPECT_FALSE(device.uid.endsWith(".monitor")) << device.uid.toStdString();
    }
    EXPECT_TRUE(uids.contains("mic") && uids.contains("mic2")) << uids.join(',').toStdString();
    EXPECT_TRUE(AudioDeviceService::deviceID("mic2").has_value());
    EXPECT_FALSE(AudioDeviceService::deviceID("spk.monitor").has_value());
}

TEST_F(AudioCapturePulseTest, LevelMonitorMetersTheChosenSource) {
    AudioLevelMonitor monitor;
    monitor.start("mic2");
    ASSERT_TRUE(monitor.running());
    double peak = 0;
    QObject::connect(&monitor, &AudioLevelMonitor::levelChanged, [&](double level) { peak = std::max(peak, level); });
    MicFeeder feeder(fifo("QUILLMIC_TEST_MIC2_FIFO"), 16000, 1);
    feeder.start(TestSpeech::frames(folder.path(), 2, 16000, 1));
    pumpUntil([&] { return feeder.finished(); }, 10000);
    pumpFor(200);
    EXPECT_GT(peak, 0.2);
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    EXPECT_EQ(monitor.level(), 0.0);
}
