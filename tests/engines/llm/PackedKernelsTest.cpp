#include "llm/PackedKernels.h"
#include "common/Amx.h"
#include "common/KernelChoice.h"
#include "llm/QuantizedMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace qm::llm {
namespace {

std::vector<float> randomValues(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = d(random);
    }
    return v;
}

// y[t][r] in double precision from the dequantised weights and the unquantised activations.
std::vector<double> reference(const QuantizedMatrix& q, const std::vector<float>& x, int64_t tokens) {
    const std::vector<float> w = q.dequantize();
    std::vector<double> y(size_t(tokens * q.rows()));
    for (int64_t t = 0; t < tokens; ++t) {
        for (int64_t r = 0; r < q.rows(); ++r) {
            double sum = 0.0;
            for (int64_t c = 0; c < q.cols(); ++c) {
                sum += double(w[r * q.cols() + c]) * x[t * q.cols() + c];
            }
            y[t * q.rows() + r] = sum;
        }
    }
    return y;
}

struct Case {
    int bits;
    int groupSize;
    int64_t rows; // not multiples of the sixteen-row panel
    int64_t cols; // a few groups, not multiples of any vector width
    int64_t tokens;
};

class PackedProduct : public ::testing::TestWithParam<Case> {};

// Every instruction set this machine runs matches the float product to a few parts in 10⁵ of each output's scale,
// for single tokens (decode) and for prompts that end in partial tiles.
TEST_P(PackedProduct, MatchesFloatReferenceOnEveryInstructionSet) {
    const Case c = GetParam();
    const std::vector<float> w = randomValues(size_t(c.rows * c.cols), 11);
    std::vector<float> x = randomValues(size_t(c.tokens * c.cols), 12);
    // A silent block (all zeros) and one large outlier: the block scales must handle both.
    std::fill_n(x.begin(), c.groupSize, 0.0f);
    x[size_t(c.cols + 1) % x.size()] = 40.0f;
    const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), c.rows, c.cols, c.bits, c.groupSize);
    const std::vector<double> want = reference(q, x, c.tokens);
    // The error of an output is bounded by the activation rounding (half a step of the block's scale) times the
    // weights' magnitudes.
    const std::vector<float> dense = q.dequantize();
    ThreadPool pool(3);
    const PackedMatrix packed = PackedMatrix::pack({&q}, pool);
    QuantizedActivations a;
    for (packed::Isa isa : packed::availableIsas()) {
        a.quantize(x.data(), c.tokens, c.cols, c.groupSize, pool, packed::layoutFor(isa));
        std::vector<float> y(size_t(c.tokens * c.rows), NAN);
        packed::multiply(packed, a, y.data(), pool, isa);
        for (int64_t t = 0; t < c.tokens; ++t) {
            for (int64_t r = 0; r < c.rows; ++r) {
                double bound = 0.0;
                for (int64_t k = 0; k < c.cols; ++k) {
                    bound += std::fabs(dense[r * c.cols + k]) * a.scales[t * a.groups() + k / c.groupSize];
                }
                const size_t i = size_t(t * c.rows + r);
                ASSERT_NEAR(y[i], want[i], 0.5 * bound + 1e-5 * (1.0 + std::fabs(want[i])))
                    << packed::isaName(isa) << " token " << t << " row " << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackedProduct,
                         ::testing::Values(Case{4, 64, 45, 192, 1}, Case{4, 32, 17, 96, 1}, Case{4, 32, 33, 160, 21},
                                           Case{4, 64, 1, 64, 5}, Case{4, 128, 30, 384, 7}, Case{8, 64, 45, 192, 1},
                                           Case{8, 32, 19, 96, 18}, Case{8, 128, 16, 256, 3}, Case{4, 40, 23, 120, 5},
                                           Case{8, 24, 9, 72, 2},
                                           // Rows too long for a panel and a pack of tokens to share the L1 cache.
                                           Case{4, 64, 40, 2560, 19}, Case{8, 64, 21, 1536, 6}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             return std::to_string(c.bits) + "bit_group" + std::to_string(c.groupSize) + "_" +
                                    std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_tokens" +
                                    std::to_string(c.tokens);
                         });

// A token's outputs are the same to the bit whatever batch it is multiplied in and wherever it stands there: a
// prompt continued from a cached prefix must give the logits of a fresh one. Windows of every length up to past a
// tile, at offsets that put a token in every position of a pass, against the whole batch at once.
TEST(PackedProduct, TokenResultsDoNotDependOnTheirBatch) {
    struct Layout {
        int bits;
        int groupSize;
        int64_t rows;
        int64_t cols;
    };
    const int64_t tokens = 40;
    for (const Layout l : {Layout{4, 64, 37, 192}, Layout{8, 32, 21, 96}, Layout{4, 64, 35, 2560}}) {
        const std::vector<float> w = randomValues(size_t(l.rows * l.cols), 40);
        const std::vector<float> x = randomValues(size_t(tokens * l.cols), 41);
        const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), l.rows, l.cols, l.bits, l.groupSize);
        ThreadPool pool(4);
        const PackedMatrix packed = PackedMatrix::pack({&q}, pool);
        QuantizedActivations all;
        std::vector<std::pair<int64_t, int64_t>> windows; // (first token, count)
        for (int64_t count = 1; count <= 18; ++count) {
            windows.emplace_back(0, count);
        }
        for (const int64_t start : {1, 3, 6, 17, 39}) {
            for (const int64_t count : {1, 2, 5, 16, 20}) {
                if (start + count <= tokens) {
                    windows.emplace_back(start, count);
                }
            }
        }
        for (packed::Isa isa : packed::availableIsas()) {
            all.quantize(x.data(), tokens, l.cols, l.groupSize, pool, packed::layoutFor(isa));
            std::vector<float> whole(size_t(tokens * l.rows));
            packed::multiply(packed, all, whole.data(), pool, isa);
            for (const auto& [start, count] : windows) {
                QuantizedActivations part;
                part.quantize(x.data() + start * l.cols, count, l.cols, l.groupSize, pool, packed::layoutFor(isa));
                std::vector<float> y(size_t(count * l.rows), NAN);
                packed::multiply(packed, part, y.data(), pool, isa);
                for (int64_t i = 0; i < count * l.rows; ++i) {
                    ASSERT_EQ(y[size_t(i)], whole[size_t(start * l.rows + i)])
                        << packed::isaName(isa) << " " << l.bits << "-bit, tokens " << start << "+" << count
                        << ", output " << i;
                }
            }
        }
    }
}

bool runs(packed::Isa isa) {
    const std::vector<packed::Isa> all = packed::availableIsas();
    return std::find(all.begin(), all.end(), isa) != all.end();
}

// The tiles give every output the bits of the AVX-512 VNNI kernels, which decoding uses, so a prompt's logits and a
// token's do not depend on which computed them: every tail of one to fifteen rows past a panel and of one to fifteen
// tokens past a tile (of five tokens, and of pairs of tiles), group sizes whose inputs are not a multiple of 64.
TEST(PackedProduct, AmxTilesGiveTheVectorKernelsBits) {
    if (!runs(packed::Isa::AmxInt8)) {
        GTEST_SKIP() << "AMX int8 tiles unavailable: " << amxUnavailableReason(AmxKind::Int8);
    }
    ASSERT_TRUE(runs(packed::Isa::Avx512Vnni));
    struct Layout {
        int bits;
        int groupSize;
        int64_t cols;
    };
    ThreadPool pool(3);
    for (const Layout l : {Layout{4, 64, 192}, Layout{4, 32, 96}, Layout{4, 40, 120}, Layout{4, 128, 384},
                           Layout{4, 96, 288}, Layout{8, 64, 128}, Layout{8, 24, 72}, Layout{8, 128, 256}}) {
        for (const int64_t rows : {1, 15, 16, 17, 31, 47}) {
            const std::vector<float> w = randomValues(size_t(rows * l.cols), uint32_t(50 + rows));
            const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), rows, l.cols, l.bits, l.groupSize);
            const PackedMatrix packed = PackedMatrix::pack({&q}, pool);
            for (const int64_t tokens : {1, 4, 5, 6, 9, 11, 15, 16, 21, 29}) {
                const std::vector<float> x = randomValues(size_t(tokens * l.cols), uint32_t(60 + tokens));
                QuantizedActivations a;
                a.quantize(x.data(), tokens, l.cols, l.groupSize, pool);
                std::vector<float> want(size_t(tokens * rows));
                packed::multiply(packed, a, want.data(), pool, packed::Isa::Avx512Vnni);
                a.quantize(x.data(), tokens, l.cols, l.groupSize, pool, QuantizedActivations::Layout::Rows);
                std::vector<float> got(size_t(tokens * rows), NAN);
                packed::multiply(packed, a, got.data(), pool, packed::Isa::AmxInt8);
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i], want[i]) << l.bits << "-bit, group " << l.groupSize << ", " << rows << " rows, "
                                               << tokens << " tokens, output " << i;
                }
            }
        }
    }
}

TEST(PackedProduct, ActivationsInAnotherKernelsLayoutAreRefused) {
    ThreadPool pool(1);
    const std::vector<float> w = randomValues(16 * 64, 70);
    const QuantizedMatrix q = QuantizedMatrix::quantize(w.data(), 16, 64, 4, 64);
    const PackedMatrix packed = PackedMatrix::pack({&q}, pool);
    QuantizedActivations a;
    a.quantize(w.data(), 2, 64, 64, pool, QuantizedActivations::Layout::Rows);
    std::vector<float> y(32);
    EXPECT_THROW(packed::multiply(packed, a, y.data(), pool, packed::Isa::Avx2), std::invalid_argument);
    a.quantize(w.data(), 2, 64, 64, pool);
    if (runs(packed::Isa::AmxInt8)) {
        EXPECT_THROW(packed::multiply(packed, a, y.data(), pool, packed::Isa::AmxInt8), std::invalid_argument);
    }
}

// A prompt's kernels are the fastest measured of those this CPU runs, each measured once and remembered in the
// choices' file; QUILLMIC_LLM_ISA, where set to one of them, is taken instead of any measurement.
TEST(PackedProduct, PromptKernelsAreTheFastestMeasuredUnlessForced) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("llm-kernel-choice-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    setKernelChoiceFile((dir / "kernels.json").string());
    const packed::Isa chosen = packed::prefillIsa();
    const std::vector<packed::IsaRate> rates = packed::prefillRates();
    const char* forced = std::getenv("QUILLMIC_LLM_ISA");
    if (forced && *forced) {
        EXPECT_STREQ(packed::isaName(chosen), forced);
        EXPECT_TRUE(rates.empty());
    } else {
        ASSERT_EQ(rates.size(), packed::availableIsas().size());
        for (const packed::IsaRate& r : rates) {
            EXPECT_GT(r.rate, 0.0) << packed::isaName(r.isa);
            if (r.isa == chosen) {
                EXPECT_EQ(r.rate, std::max_element(rates.begin(), rates.end(), [](const auto& a, const auto& b) {
                                      return a.rate < b.rate;
                                  })->rate);
            }
        }
        std::ifstream in(dir / "kernels.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("llm.prefill"), std::string::npos);
        EXPECT_NE(text.find(packed::isaName(chosen)), std::string::npos);
    }
    EXPECT_EQ(packed::isaFor(7), chosen);
    if (!forced || !*forced) {
        // A single token would fill a sixteenth of a tile.
        EXPECT_NE(packed::decodeIsa(), packed::Isa::AmxInt8);
    }
    setKernelChoiceFile("");
    fs::remove_all(dir);
}

// Stacked parts give the rows of each part, in order, with each part's own scales and biases; a packed row
// dequantises to exactly the source row.
TEST(PackedMatrix, StacksPartsByRowsAndKeepsEveryRowExact) {
    ThreadPool pool(2);
    const int64_t cols = 128;
    std::vector<QuantizedMatrix> parts;
    const int64_t rowCounts[] = {17, 5, 30};
    for (int i = 0; i < 3; ++i) {
        const std::vector<float> w = randomValues(size_t(rowCounts[i] * cols), 20 + i);
        parts.push_back(QuantizedMatrix::quantize(w.data(), rowCounts[i], cols, 4, 32));
    }
    const PackedMatrix stacked = PackedMatrix::pack({&parts[0], &parts[1], &parts[2]}, pool);
    ASSERT_EQ(stacked.rows(), 52);
    std::vector<float> want(cols);
    std::vector<float> got(cols);
    int64_t row = 0;
    for (const QuantizedMatrix& part : parts) {
        for (int64_t r = 0; r < part.rows(); ++r, ++row) {
            part.dequantizeRow(r, want.data());
            stacked.dequantizeRow(row, got.data());
            ASSERT_EQ(got, want) << "row " << row;
        }
    }

    const std::vector<float> eight = randomValues(size_t(3 * cols), 30);
    const QuantizedMatrix q8 = QuantizedMatrix::quantize(eight.data(), 3, cols, 8, 64);
    const PackedMatrix p8 = PackedMatrix::pack({&q8}, pool);
    for (int64_t r = 0; r < 3; ++r) {
        q8.dequantizeRow(r, want.data());
        p8.dequantizeRow(r, got.data());
        ASSERT_EQ(got, want) << "8-bit row " << r;
    }
    EXPECT_THROW(PackedMatrix::pack({&parts[0], &q8}, pool), std::invalid_argument);
}

TEST(PackedMatrix, SupportsOnlyLayoutsWhoseSumsStayExact) {
    EXPECT_TRUE(PackedMatrix::supports(4, 32));
    EXPECT_TRUE(PackedMatrix::supports(8, 128));
    EXPECT_FALSE(PackedMatrix::supports(2, 64));
    EXPECT_FALSE(PackedMatrix::supports(8, 256));
}

} // namespace
} // namespace qm::llm
