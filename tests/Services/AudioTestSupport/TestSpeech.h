#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Speech made by espeak-ng and converted by sox, the test's independent reference.
class TestSpeech {
public:
    // `seconds` of speech as interleaved s16 frames at `rate` with `channels` channels (left and right say
    // different sentences, so a downmix can be told from the first channel), padded or cut to length.
    static std::vector<int16_t> frames(const QString& folder, double seconds, int rate, int channels);
    // The same input resampled offline by sox to 16 kHz mono float (channels averaged).
    static std::vector<float> reference16k(const QString& folder, const std::vector<int16_t>& frames, int rate,
                                           int channels);
};
