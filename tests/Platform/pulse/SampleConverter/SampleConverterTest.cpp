#include "Platform/pulse/SampleConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Interleaved stereo at 48 kHz: a 440 Hz sine on the left, silence on the right.
std::vector<float> leftSine(std::size_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    }
    return out;
}

} // namespace

// Conversion in 4096-frame blocks must equal one continuous signal: the resampler keeps its state, so the
// output is the downmixed sine (amplitude 0.4) at 16 kHz with no seam at any block boundary.
TEST(SampleConverter, BlocksJoinIntoOneContinuousDownmixedSignal) {
    auto converter = SampleConverter::create(48000, 2, 16000);
    ASSERT_NE(converter, nullptr);
    const std::size_t block = 4096;
    const std::size_t blocks = 40;
    std::vector<float> input = leftSine(block * blocks);
    std::vector<float> output;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::vector<float> part = converter->convert(input.data() + b * block * 2, block);
        EXPECT_LE(part.size(), 1365u);
        output.insert(output.end(), part.begin(), part.end());
    }
    // The resampler holds back its filter delay (about 35 ms here) until more input comes.
    EXPECT_GT(output.size(), blocks * 1365 - 1000);

    // Fit the ideal 16 kHz sine at the resampler's delay and compare after the filter has settled.
    double bestError = 1e9;
    for (int delay = -64; delay <= 64; ++delay) {
        double error = 0;
        for (std::size_t i = 2000; i < output.size() - 100; ++i) {
            double ideal = 0.4 * std::sin(2 * std::numbers::pi * 440.0 * (double(i) - delay) / 16000.0);
            error = std::max(error, std::abs(double(output[i]) - ideal));
        }
        bestError = std::min(bestError, error);
    }
    EXPECT_LT(bestError, 2e-3);
}

TEST(SampleConverter, SameRateOnlyDownmixesAndBadFormatsGiveNoConverter) {
    auto converter = SampleConverter::create(16000, 2, 16000);
    ASSERT_NE(converter, nullptr);
    const float frames[] = {0.2f, 0.4f, -1.0f, 0.0f, 0.5f, 0.5f};
    EXPECT_EQ(converter->convert(frames, 3), (std::vector<float>{0.3f, -0.5f, 0.5f}));

    EXPECT_EQ(SampleConverter::create(0, 2, 16000), nullptr);
    EXPECT_EQ(SampleConverter::create(48000, 0, 16000), nullptr);
}
