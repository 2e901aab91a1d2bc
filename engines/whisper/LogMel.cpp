#include "whisper/LogMel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qm::whisper {

namespace {

double hzToMel(double hz) {
    // Slaney: linear below 1 kHz, logarithmic above.
    const double minLogHz = 1000.0, minLogMel = 15.0, logStep = std::log(6.4) / 27.0;
    return hz < minLogHz ? 3.0 * hz / 200.0 : minLogMel + std::log(hz / minLogHz) / logStep;
}

double melToHz(double mel) {
    const double minLogHz = 1000.0, minLogMel = 15.0, logStep = std::log(6.4) / 27.0;
    return mel < minLogMel ? 200.0 * mel / 3.0 : minLogHz * std::exp(logStep * (mel - minLogMel));
}

struct FftConfig {
    kiss_fftr_cfg cfg;
    FftConfig() : cfg(kiss_fftr_alloc(fftSize, 0, nullptr, nullptr)) {}
    ~FftConfig() { kiss_fftr_free(cfg); }
    FftConfig(const FftConfig&) = delete;
    FftConfig& operator=(const FftConfig&) = delete;
};

} // namespace

std::vector<float> melFilterBank(int bands) {
    constexpr int bins = fftSize / 2 + 1;
    std::vector<float> filters(size_t(bands) * bins, 0.0f);
    const double maxMel = hzToMel(sampleRate / 2.0);
    std::vector<double> points(size_t(bands) + 2);
    for (int i = 0; i < bands + 2; ++i) {
        points[size_t(i)] = melToHz(maxMel * i / (bands + 1));
    }
    for (int m = 0; m < bands; ++m) {
        const double lower = points[size_t(m)], centre = points[size_t(m) + 1], upper = points[size_t(m) + 2];
        const double norm = 2.0 / (upper - lower);
        for (int b = 0; b < bins; ++b) {
            const double hz = double(b) * sampleRate / fftSize;
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            filters[size_t(m) * bins + size_t(b)] = float(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

LogMel logMelSpectrogram(std::span<const float> samples, int bands, ThreadPool& pool) {
    constexpr int bins = fftSize / 2 + 1;
    const size_t total = samples.size() + windowSamples;
    // Centred frames with reflection at both ends; the last frame is dropped as Whisper does.
    const int frames = int(total / hopLength);
    std::vector<float> padded(total + fftSize, 0.0f);
    const size_t half = fftSize / 2;
    auto sampleAt = [&](size_t i) { return i < samples.size() ? samples[i] : 0.0f; };
    for (size_t i = 0; i < total; ++i) {
        padded[half + i] = sampleAt(i);
    }
    for (size_t i = 1; i <= half; ++i) {
        padded[half - i] = total > i ? sampleAt(i) : 0.0f;
        padded[half + total - 1 + i] = total > i ? sampleAt(total - 1 - i) : 0.0f;
    }
    std::vector<float> window(fftSize);
    for (int i = 0; i < fftSize; ++i) {
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize));
    }
    const auto filters = melFilterBank(bands);

    LogMel mel;
    mel.bands = bands;
    mel.frames = frames;
    mel.values.assign(size_t(bands) * size_t(frames), 0.0f);
    pool.parallelFor(size_t(frames), [&](size_t begin, size_t end) {
        FftConfig fft;
        std::vector<float> frame(fftSize);
        std::vector<kiss_fft_cpx> spectrum(bins);
        std::vector<float> power(bins);
        for (size_t f = begin; f < end; ++f) {
            const float* src = padded.data() + f * hopLength;
            for (int i = 0; i < fftSize; ++i) {
                frame[size_t(i)] = src[i] * window[size_t(i)];
            }
            kiss_fftr(fft.cfg, frame.data(), spectrum.data());
            for (int b = 0; b < bins; ++b) {
                power[size_t(b)] =
                    spectrum[size_t(b)].r * spectrum[size_t(b)].r + spectrum[size_t(b)].i * spectrum[size_t(b)].i;
            }
            for (int m = 0; m < bands; ++m) {
                const float* filter = filters.data() + size_t(m) * bins;
                float sum = 0;
                for (int b = 0; b < bins; ++b) {
                    sum += filter[b] * power[size_t(b)];
                }
                mel.values[size_t(m) * size_t(frames) + f] = std::log10(std::max(sum, 1e-10f));
            }
        }
    });
    const float peak = *std::max_element(mel.values.begin(), mel.values.end());
    for (auto& v : mel.values) {
        v = (std::max(v, peak - 8.0f) + 4.0f) / 4.0f;
    }
    return mel;
}

std::vector<float> melWindow(const LogMel& mel, int start) {
    std::vector<float> out(size_t(mel.bands) * windowFrames);
    // Beyond the end Whisper pads the normalised spectrogram with zeros.
    for (int m = 0; m < mel.bands; ++m) {
        for (int f = 0; f < windowFrames; ++f) {
            const int src = start + f;
            out[size_t(m) * windowFrames + size_t(f)] =
                src < mel.frames ? mel.values[size_t(m) * size_t(mel.frames) + size_t(src)] : 0.0f;
        }
    }
    return out;
}

} // namespace qm::whisper
