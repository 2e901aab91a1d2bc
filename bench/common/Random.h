#pragma once
// The benches' random weights: splitmix64 from a fixed seed, so every run multiplies the same numbers.

#include <cstdint>

namespace qm::bench {

inline uint64_t nextRandom() {
    static uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace qm::bench
