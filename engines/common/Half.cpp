#include "common/Half.h"

#include <bit>

namespace qm {

float halfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise into a regular float.
        int e = -1;
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400) == 0);
        bits = sign | uint32_t(112 - e) << 23 | ((mantissa & 0x3ff) << 13);
    }
    return std::bit_cast<float>(bits);
}

uint16_t floatToHalf(float f) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t absBits = bits & 0x7fffffffu;
    if (absBits >= 0x7f800000u) {
        return uint16_t(sign | 0x7c00 | (absBits > 0x7f800000u ? 0x200 : 0));
    }
    if (absBits >= 0x477ff000u) { // rounds to beyond the largest half (65504)
        return uint16_t(sign | 0x7c00);
    }
    if (absBits < 0x38800000u) { // below the smallest normal half: subnormal or zero
        if (absBits < 0x33000000u) {
            return sign;
        }
        const uint32_t exponent = absBits >> 23;
        const uint32_t mantissa = (absBits & 0x7fffff) | 0x800000;
        const uint32_t shift = 126 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) {
            ++half;
        }
        return uint16_t(sign | half);
    }
    uint32_t half = ((absBits >> 13) - (112u << 10));
    const uint32_t rest = absBits & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
        ++half;
    }
    return uint16_t(sign | half);
}

float bf16ToFloat(uint16_t b) {
    return std::bit_cast<float>(uint32_t(b) << 16);
}

uint16_t floatToBf16(float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    if ((bits & 0x7fffffffu) > 0x7f800000u) {
        return uint16_t((bits >> 16) | 0x40);
    }
    bits += 0x7fff + ((bits >> 16) & 1);
    return uint16_t(bits >> 16);
}

} // namespace qm
