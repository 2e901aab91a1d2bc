#include "llm/QuantizedActivations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qm::llm {

namespace {

// 127 · (65536 + 256 + 1): the largest value whose top byte stays within ±127.
constexpr float fullScale = 8355711.0f;

void quantizeToken(const float* x, int64_t cols, int gs, int8_t* top, int8_t* middle, int8_t* low, float* scales,
                   float* sums) {
    for (int64_t g = 0; g < cols / gs; ++g) {
        const float* v = x + g * gs;
        float peak = 0.0f;
        for (int i = 0; i < gs; ++i) {
            peak = std::max(peak, std::fabs(v[i]));
        }
        const float scale = peak / fullScale;
        const float inverse = peak > 0.0f ? fullScale / peak : 0.0f;
        int32_t sum = 0;
        for (int i = 0; i < gs; ++i) {
            const auto q = static_cast<int32_t>(std::clamp(std::nearbyint(v[i] * inverse), -fullScale, fullScale));
            const int32_t t = (q + 32896) >> 16;
            const int32_t rest = q - t * 65536;
            const int32_t m = (rest + 128) >> 8;
            top[g * gs + i] = static_cast<int8_t>(t);
            middle[g * gs + i] = static_cast<int8_t>(m);
            low[g * gs + i] = static_cast<int8_t>(rest - m * 256);
            sum += q;
        }
        scales[g] = scale;
        sums[g] = scale * static_cast<float>(sum);
    }
}

} // namespace

void QuantizedActivations::quantize(const float* x, int64_t n, int64_t c, int gs, ThreadPool& pool) {
    if (gs <= 0 || c % gs != 0) {
        throw std::invalid_argument("activation block does not divide the row");
    }
    tokens = n;
    cols = c;
    groupSize = gs;
    for (std::vector<int8_t>& b : bytes) {
        b.resize(size_t(n * c));
    }
    scales.resize(size_t(n * groups()));
    sums.resize(size_t(n * groups()));
    const auto run = [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            const int64_t i = int64_t(t);
            quantizeToken(x + i * c, c, gs, bytes[0].data() + i * c, bytes[1].data() + i * c, bytes[2].data() + i * c,
                          scales.data() + i * groups(), sums.data() + i * groups());
        }
    };
    if (n < 4) {
        run(0, size_t(n));
    } else {
        pool.parallelFor(size_t(n), run);
    }
}

} // namespace qm::llm
