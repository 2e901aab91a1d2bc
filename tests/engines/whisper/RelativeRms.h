#pragma once

#include <cmath>
#include <span>

// Root-mean-square of got − want relative to that of want.
inline double relativeRms(std::span<const float> got, std::span<const float> want) {
    double error = 0, scale = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        error += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        scale += double(want[i]) * want[i];
    }
    return std::sqrt(error / scale);
}
