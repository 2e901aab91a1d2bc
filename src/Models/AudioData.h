#pragma once

#include <vector>

// One finished recording: mono samples at `sampleRate` Hz (always 16000 from the capture service).
struct AudioData {
    std::vector<float> samples;
    int sampleRate = 16000;
};
