#pragma once

#include <cstdint>

namespace qm {

// IEEE 754 binary16 and bfloat16 conversions, portable (no F16C needed). Round to nearest even.
float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);
float bf16ToFloat(uint16_t b);
uint16_t floatToBf16(float f);

} // namespace qm
