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
#include <optional>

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
    // The whole ten seconds, less at most the server's last 10 ms fragment; a little stale audio may come first.
    EXPECT_GE(recorded.size(), 160000u - 160u);
    EXPECT_LE(recorded.size(), 160800u);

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

// A stop right after the last sound: nothing of it is lost, neither the sound server's last fragment, nor the
// partial last block, nor what the resampler holds back.
TEST_F(AudioCapturePulseTest, TheLastSoundBeforeTheStopIsInTheTake) {
    // 0.5 s of silence, a 0.3 s 440 Hz marker, 0.6 s of silence, then a 1 kHz burst in the last 100 ms.
    const auto tone = [](std::vector<int16_t>& frames, double hz, double seconds) {
        const std::size_t n = static_cast<std::size_t>(seconds * 48000);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<int16_t>(16384 * std::sin(2 * M_PI * hz * double(i) / 48000));
            frames.push_back(v);
            frames.push_back(v);
        }
    };
    std::vector<int16_t> input(48000 / 2 * 2, 0);
    tone(input, 440, 0.3);
    input.resize(input.size() + 28800 * 2, 0);
    tone(input, 1000, 0.1);
    constexpr std::size_t fromMarker = 16000; // 16 kHz samples from the marker's start to the end

    MicFeeder feeder(fifo("QUILLMIC_TEST_MIC_FIFO"), 48000, 2);
    awaitTask(service.startRecording(std::nullopt));
    pumpFor(300); // stale audio of earlier tests comes through first
    feeder.start(input);
    ASSERT_TRUE(pumpUntil([&] { return feeder.finished(); }, 20000));
    const std::vector<float> take = awaitTask(service.stopRecording()).samples;

    // The marker starts at the first loud sample shortly after 2000 quiet ones (the resampler rings a little
    // ahead of it).
    std::size_t marker = 0;
    std::size_t quiet = 0;
    std::optional<std::size_t> quietEnded;
    for (std::size_t i = 0; i < take.size() && marker == 0; ++i) {
        const float level = std::fabs(take[i]);
        if (level < 0.01f) {
            ++quiet;
            continue;
        }
        if (quiet >= 2000) {
            quietEnded = i;
        }
        quiet = 0;
        if (level > 0.2f && quietEnded && i - *quietEnded < 64) {
            marker = i;
        }
    }
    ASSERT_GT(marker, 0u) << "no marker in " << take.size() << " samples";
    // One server fragment is 10 ms: 160 samples.
    EXPECT_NEAR(double(take.size()), double(marker + fromMarker), 160.0 + 8.0) << "marker at " << marker;

    // The burst fills the take's last 100 ms (up to one fragment): its 1 kHz amplitude is the fed 0.5.
    ASSERT_GT(take.size(), 1600u);
    const std::size_t from = std::min(take.size() - 1400, marker + fromMarker - 1400);
    const std::size_t length = 1200;
    double re = 0;
    double im = 0;
    for (std::size_t i = from; i < from + length; ++i) {
        re += take[i] * std::cos(2 * M_PI * 1000 * double(i) / 16000);
        im += take[i] * std::sin(2 * M_PI * 1000 * double(i) / 16000);
    }
    EXPECT_NEAR(2 * std::sqrt(re * re + im * im) / double(length), 0.5, 0.05);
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
