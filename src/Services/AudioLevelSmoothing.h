#pragma once

#include <cstddef>
#include <vector>

// The input-level rules of the meters: a block's rms mapped to 0…1 and smoothed, rising fast and falling
// slower. Capture smooths per 512-sample block at 16 kHz; the preview meter per 1024-frame buffer.
class AudioLevelSmoothing {
public:
    static constexpr float riseFactor = 0.5f;
    static constexpr float captureFallFactor = 0.32f;
    static constexpr double monitorFallFactor = 0.3;
    static constexpr std::size_t captureBlockLength = 512;

    static float rms(const float* samples, std::size_t count);
    // min((rms × 6)^0.8, 1).
    static float levelForRms(float rms);
    // Cuts `samples` into 512-sample blocks from its start (the last may be shorter), moves `smoothedLevel`
    // towards each block's level and returns every value it took, one per block.
    static std::vector<float> captureLevels(float& smoothedLevel, const std::vector<float>& samples);
    // One preview-meter step from `level` towards `target`.
    static double monitorStep(double level, double target);
};
