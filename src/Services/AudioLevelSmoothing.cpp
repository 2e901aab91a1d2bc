#include "Services/AudioLevelSmoothing.h"

#include <algorithm>
#include <cmath>

float AudioLevelSmoothing::rms(const float* samples, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<float>(count));
}

float AudioLevelSmoothing::levelForRms(float rms) {
    return std::min(std::pow(rms * 6.0f, 0.8f), 1.0f);
}

std::vector<float> AudioLevelSmoothing::captureLevels(float& smoothedLevel, const std::vector<float>& samples) {
    std::vector<float> published;
    for (std::size_t start = 0; start < samples.size(); start += captureBlockLength) {
        std::size_t length = std::min(captureBlockLength, samples.size() - start);
        float level = levelForRms(rms(samples.data() + start, length));
        float factor = level > smoothedLevel ? riseFactor : captureFallFactor;
        smoothedLevel += (level - smoothedLevel) * factor;
        published.push_back(smoothedLevel);
    }
    return published;
}

double AudioLevelSmoothing::monitorStep(double level, double target) {
    double factor = target > level ? static_cast<double>(riseFactor) : monitorFallFactor;
    return level + (target - level) * factor;
}
