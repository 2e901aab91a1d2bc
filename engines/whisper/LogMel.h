#pragma once

// Whisper's log-mel spectrogram: 400-point STFT (periodic Hann, hop 160, centred with reflection), power
// spectrum, Slaney mel filters, log10 with a 1e-10 floor, clamp to max - 8, then (x + 4) / 4.

#include "common/ThreadPool.h"

#include <span>
#include <vector>

namespace qm::whisper {

constexpr int sampleRate = 16000;
constexpr int fftSize = 400;
constexpr int hopLength = 160;
constexpr int windowSamples = 30 * sampleRate; // one 30 s window
constexpr int windowFrames = windowSamples / hopLength;

// [bands][201] Slaney-normalised triangular filters for 16 kHz and a 400-point FFT.
std::vector<float> melFilterBank(int bands);

struct LogMel {
    int bands = 0;
    int frames = 0;
    std::vector<float> values; // [bands][frames]
};

// Spectrogram of the samples followed by 30 s of silence, as the windows of a long recording are cut from it;
// frames = samples / 160 + 3000.
LogMel logMelSpectrogram(std::span<const float> samples, int bands, ThreadPool& pool);

// Frames [start, start + 3000) of the spectrogram, padded with the log of silence where it runs out.
std::vector<float> melWindow(const LogMel& mel, int start);

} // namespace qm::whisper
