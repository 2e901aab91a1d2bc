#include "common/Half.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Half, KnownValuesAndRounding) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {1e9f, 0x7c00},
        {5.9604645e-8f, 0x0001},
        {6.1035156e-5f, 0x0400},
        {1.0009765625f, 0x3c01},
        {1.00048828125f, 0x3c00}, // halfway between 0x3c00 and
                                  // 0x3c01: ties to even
        {1.00146484375f, 0x3c02}, // halfway between 0x3c01 and 0x3c02: ties to even
        {2.9802322e-8f, 0x0000},  // half the smallest subnormal rounds to even (zero)
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::floatToHalf(c.value), c.half) << c.value;
    }
    EXPECT_TRUE(std::isnan(qm::halfToFloat(qm::floatToHalf(NAN))));
}

TEST(Half, EveryHalfSurvivesTheRoundTrip) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = qm::halfToFloat(uint16_t(h));
        if (std::isnan(f)) {
            EXPECT_TRUE(std::isnan(qm::halfToFloat(qm::floatToHalf(f))));
            continue;
        }
        ASSERT_EQ(qm::floatToHalf(f), h) << std::hex << h;
    }
    EXPECT_FLOAT_EQ(qm::halfToFloat(0x3555), 0.333251953125f);
    EXPECT_FLOAT_EQ(qm::halfToFloat(0x8001), -5.9604645e-8f);
}

TEST(Bf16, RoundsToNearestEven) {
    EXPECT_EQ(qm::floatToBf16(1.0f), 0x3f80);
    EXPECT_EQ(qm::floatToBf16(std::bit_cast<float>(0x3f808000u)), 0x3f80); // tie, even stays
    EXPECT_EQ(qm::floatToBf16(std::bit_cast<float>(0x3f818000u)), 0x3f82); // tie, odd rounds up
    EXPECT_EQ(qm::floatToBf16(std::bit_cast<float>(0x3f808001u)), 0x3f81);
    EXPECT_EQ(qm::bf16ToFloat(0xc040), -3.0f);
    EXPECT_TRUE(std::isnan(qm::bf16ToFloat(qm::floatToBf16(NAN))));
}
