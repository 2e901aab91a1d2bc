#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

// Streaming conversion of interleaved float frames to mono at another rate: channels are averaged, then a
// libsoxr resampler, which keeps its filter state from one block to the next, changes the rate.
//
// Usage:
//   auto converter = SampleConverter::create(48000, 2, 16000);
//   std::vector<float> mono = converter->convert(block.data(), 4096);  // at most 1365 samples
//
// Thread safety: one thread at a time.
class SampleConverter {
public:
    // Null when the rates or the channel count are unusable or the resampler cannot be made.
    static std::unique_ptr<SampleConverter> create(double inputRate, int inputChannels, double outputRate);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // `frames` interleaved frames in; at most trunc(outputRate × frames ÷ inputRate) samples out. What the
    // resampler holds back comes out with later blocks.
    std::vector<float> convert(const float* interleaved, std::size_t frames);
    // The end of the input: everything still held back, the resampler's filter delay included. The converter is
    // spent afterwards.
    std::vector<float> flush();

    std::size_t capacity(std::size_t frames) const;

private:
    SampleConverter(double inputRate, int inputChannels, double outputRate, soxr* resampler);

    double inputRate_;
    int inputChannels_;
    double outputRate_;
    soxr* resampler_;            // null when only the channels change
    std::vector<float> pending_; // mono input the resampler did not take yet
};
