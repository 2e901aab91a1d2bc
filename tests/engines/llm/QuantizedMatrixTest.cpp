#include "llm/QuantizedMatrix.h"
#include "llm/MatrixKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qm::llm {
namespace {

std::vector<float> randomValues(size_t n, uint32_t seed, float stddev = 1.0f) {
    std::mt19937 random(seed);
    std::normal_distribution<float> d(0.0f, stddev);
    std::vector<float> v(n);
    for (float& x : v) {
        x = d(random);
    }
    return v;
}

TEST(QuantizedMatrix, PacksCodesLowestBitsFirstAsMlxDoes) {
    // Values 0..7 in one group of 8 with scale 1 and bias 0: codes 0..7 in one word, the first in bits 0-3.
    std::vector<float> row(64);
    for (int i = 0; i < 64; ++i) {
        row[i] = static_cast<float>(i % 16);
    }
    const QuantizedMatrix q = QuantizedMatrix::quantize(row.data(), 1, 64, 4, 64);
    EXPECT_EQ(q.words()[0], 0x76543210u);
    EXPECT_EQ(q.words()[1], 0xFEDCBA98u);
    EXPECT_FLOAT_EQ(q.scales()[0], 1.0f);
    EXPECT_FLOAT_EQ(q.biases()[0], 0.0f);

    std::vector<float> bytes(32);
    for (int i = 0; i < 32; ++i) {
        bytes[i] = static_cast<float>(i * 8);
    }
    bytes[31] = 255.0f; // makes the scale exactly 1
    const QuantizedMatrix q8 = QuantizedMatrix::quantize(bytes.data(), 1, 32, 8, 32);
    EXPECT_EQ(q8.words()[0], 0x18100800u);
}

struct Layout {
    int bits;
    int groupSize;
};

class QuantizedLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(QuantizedLayout, RoundTripStaysWithinHalfAStep) {
    const auto [bits, groupSize] = GetParam();
    const int64_t rows = 5;
    const int64_t cols = 256;
    const std::vector<float> w = randomValues(static_cast<size_t>(rows * cols), 7);
    const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), rows, cols, bits, groupSize);
    const std::vector<float> back = q.dequantize();
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const float step = q.scales()[r * q.groupsPerRow() + c / groupSize];
            ASSERT_LE(std::fabs(back[r * cols + c] - w[r * cols + c]), step * 0.5f + 1e-6f) << r << "," << c;
        }
    }
}

// Both instruction-set paths and the batched product agree with the dequantised matrix times the vector.
TEST_P(QuantizedLayout, KernelsMatchDequantisedProduct) {
    const auto [bits, groupSize] = GetParam();
    const int64_t rows = 37;
    const int64_t cols = 512;
    const int64_t tokens = 5;
    const std::vector<float> w = randomValues(static_cast<size_t>(rows * cols), 3);
    const std::vector<float> x = randomValues(static_cast<size_t>(tokens * cols), 4);
    const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), rows, cols, bits, groupSize);
    const std::vector<float> dense = q.dequantize();
    ThreadPool pool(3);

    std::vector<float> expected(static_cast<size_t>(tokens * rows));
    for (int64_t t = 0; t < tokens; ++t) {
        for (int64_t r = 0; r < rows; ++r) {
            double sum = 0.0;
            for (int64_t c = 0; c < cols; ++c) {
                sum += double(dense[r * cols + c]) * x[t * cols + c];
            }
            expected[t * rows + r] = static_cast<float>(sum);
        }
    }
    const auto close = [&](const std::vector<float>& got, const char* what) {
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 1e-3f * (1.0f + std::fabs(expected[i]))) << what << " at " << i;
        }
    };
    for (kernels::Isa isa : {kernels::Isa::Scalar, kernels::bestIsa()}) {
        std::vector<float> y(static_cast<size_t>(tokens * rows));
        for (int64_t t = 0; t < tokens; ++t) {
            kernels::matVec(q, x.data() + t * cols, y.data() + t * rows, pool, isa);
        }
        close(y, isa == kernels::Isa::Avx2 ? "avx2 matVec" : "scalar matVec");
    }
    std::vector<float> y(static_cast<size_t>(tokens * rows));
    kernels::matMul(q, x.data(), tokens, y.data(), pool);
    close(y, "matMul");
}

INSTANTIATE_TEST_SUITE_P(Layouts, QuantizedLayout,
                         ::testing::Values(Layout{4, 64}, Layout{4, 32}, Layout{4, 128}, Layout{8, 64}, Layout{8, 32},
                                           Layout{2, 64}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits) + "bit_group" +
                                    std::to_string(info.param.groupSize);
                         });

TEST(QuantizedMatrix, RejectsLayoutsThePackingCannotHold) {
    const std::vector<float> w(96, 0.5f);
    EXPECT_THROW(QuantizedMatrix::quantize(w.data(), 1, 96, 3, 32), std::invalid_argument);
    EXPECT_THROW(QuantizedMatrix::quantize(w.data(), 1, 96, 4, 64), std::invalid_argument);
    EXPECT_THROW(QuantizedMatrix::quantize(w.data(), 1, 96, 4, 12), std::invalid_argument);
}

} // namespace
} // namespace qm::llm
