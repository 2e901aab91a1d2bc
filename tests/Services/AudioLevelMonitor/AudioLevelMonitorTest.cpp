#include "EventPump.h"

#include "Platform/fake/FakeAudioSystem.h"
#include "Services/AudioLevelMonitor.h"

#include <gtest/gtest.h>

namespace {

class AudioLevelMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeAudioSystem>();
        system = fake.get();
        system->sourceList = {{1, "mic", "Built-in", 2, false}};
        system->format = {48000, 2};
        monitor = std::make_unique<AudioLevelMonitor>(std::move(fake));
    }

    // One tap buffer of 1024 frames of the first channel, then its step on the main thread.
    void buffer(float value) {
        int before = steps;
        system->lastInput()->deliver(std::vector<float>(1024, value));
        pumpUntil([&] { return steps > before; }, 1000);
    }

    FakeAudioSystem* system = nullptr;
    std::unique_ptr<AudioLevelMonitor> monitor;
    int steps = 0;
};

} // namespace

TEST_F(AudioLevelMonitorTest, MetersTheFirstChannelUnconvertedPer1024FrameBuffer) {
    monitor->start("mic");
    QObject::connect(monitor.get(), &AudioLevelMonitor::levelChanged, [this] { ++steps; });
    ASSERT_TRUE(monitor->running());
    auto input = system->lastInput();
    EXPECT_EQ(input->blockFrames, 1024);
    EXPECT_FALSE(input->convertTo.has_value());
    EXPECT_EQ(input->requestedDevice, "mic");

    buffer(0.5f); // rms ≥ 1/6 targets exactly 1
    EXPECT_DOUBLE_EQ(monitor->level(), 0.5);
    buffer(0.5f);
    EXPECT_DOUBLE_EQ(monitor->level(), 0.75);
    buffer(0.0f); // silence falls by 30 % of the distance
    EXPECT_DOUBLE_EQ(monitor->level(), 0.75 * 0.7);
    buffer(0.0f);
    EXPECT_DOUBLE_EQ(monitor->level(), 0.75 * 0.7 * 0.7);

    monitor->stop();
    EXPECT_FALSE(monitor->running());
    EXPECT_EQ(monitor->level(), 0.0);
    EXPECT_TRUE(input->stopped);
}

TEST_F(AudioLevelMonitorTest, DefaultAndUnknownDevicesMeterTheDefaultInput) {
    for (const QString& uid : {QString(""), QString("gone")}) {
        monitor->start(uid);
        EXPECT_TRUE(monitor->running());
        EXPECT_FALSE(system->lastInput()->deviceRequested) << uid.toStdString();
    }
    // Starting again switches: the previous engine is stopped first.
    EXPECT_TRUE(system->inputs[0]->stopped);
}

TEST_F(AudioLevelMonitorTest, StaysStoppedWithoutAUsableInput) {
    system->format = {0, 0};
    monitor->start("");
    EXPECT_FALSE(monitor->running());
    EXPECT_FALSE(system->lastInput()->started);

    system->format = {48000, 2};
    system->startError = AudioInput::Error{6, "refused"};
    monitor->start("");
    EXPECT_FALSE(monitor->running());
    EXPECT_EQ(monitor->level(), 0.0);

    monitor->stop(); // on a stopped monitor only resets
    EXPECT_FALSE(monitor->running());
}

TEST_F(AudioLevelMonitorTest, ValuesOfAStoppedEngineAreNotApplied) {
    monitor->start("");
    auto input = system->lastInput();
    auto onBlock = input->onBlock;
    monitor->stop();
    onBlock(std::vector<float>(1024, 0.5f));
    pumpFor(30);
    EXPECT_EQ(monitor->level(), 0.0);
}
