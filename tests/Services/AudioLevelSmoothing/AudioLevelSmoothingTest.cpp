#include "Services/AudioLevelSmoothing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<float> constant(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

} // namespace

TEST(AudioLevelSmoothing, LevelForRms) {
    struct Case {
        float rms;
        float level;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.1f, 0.6645398f}, // 0.6^0.8
        {1.0f / 6.0f, 1.0f},
        {0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(AudioLevelSmoothing::levelForRms(c.rms), c.level, 1e-5f) << "rms " << c.rms;
    }
}

TEST(AudioLevelSmoothing, CapturePublishesOneLevelPer512SampleBlockOfTheNewList) {
    float smoothed = 0;
    // Blocks of 512, 512 and 276: a loud first block, silence, then a loud short tail, so each block's own
    // rms (not the whole list's) must drive its step.
    std::vector<float> samples = constant(512, 0.5f);
    auto silence = constant(512, 0.0f);
    samples.insert(samples.end(), silence.begin(), silence.end());
    auto tail = constant(276, 0.1f);
    samples.insert(samples.end(), tail.begin(), tail.end());

    std::vector<float> levels = AudioLevelSmoothing::captureLevels(smoothed, samples);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);                                   // rise by half of 1 − 0
    EXPECT_FLOAT_EQ(levels[1], 0.5f - 0.5f * 0.32f);                    // fall by 32 % of the gap
    EXPECT_NEAR(levels[2], 0.34f + (0.6645398f - 0.34f) * 0.5f, 1e-5f); // rise again, rms 0.1
    EXPECT_FLOAT_EQ(smoothed, levels[2]);
}

TEST(AudioLevelSmoothing, SilenceAfterSpeechFallsBy32PercentPerBlock) {
    float smoothed = 0.8f;
    std::vector<float> levels = AudioLevelSmoothing::captureLevels(smoothed, constant(4 * 512, 0.0f));
    float expected = 0.8f;
    for (float level : levels) {
        expected *= 0.68f;
        EXPECT_NEAR(level, expected, 1e-6f);
    }
    EXPECT_TRUE(AudioLevelSmoothing::captureLevels(smoothed, {}).empty());
}

TEST(AudioLevelSmoothing, MonitorRisesByHalfAndFallsBy30Percent) {
    EXPECT_DOUBLE_EQ(AudioLevelSmoothing::monitorStep(0.2, 1.0), 0.6);
    EXPECT_DOUBLE_EQ(AudioLevelSmoothing::monitorStep(0.6, 0.0), 0.42);
    EXPECT_DOUBLE_EQ(AudioLevelSmoothing::monitorStep(0.5, 0.5), 0.5);
}
