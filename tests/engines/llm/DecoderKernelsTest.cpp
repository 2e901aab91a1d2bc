#include "llm/DecoderKernels.h"
#include "llm/KvCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace qm::llm {
namespace {

std::vector<float> randomValues(size_t n, float spread, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-spread, spread);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(gen);
    }
    return v;
}

double relativeError(const std::vector<float>& got, const std::vector<double>& want) {
    double diff = 0.0;
    double norm = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        diff += (got[i] - want[i]) * (got[i] - want[i]);
        norm += want[i] * want[i];
    }
    return std::sqrt(diff / norm);
}

class EveryTable : public ::testing::TestWithParam<const DecoderKernels*> {};

// Lengths that leave a tail after whole vectors of every width.
TEST_P(EveryTable, RowStepsMatchDoublePrecision) {
    const DecoderKernels& k = *GetParam();
    for (const int64_t n : {1, 7, 37, 200}) {
        const std::vector<float> x = randomValues(size_t(n), 3.0f, 1);
        const std::vector<float> add = randomValues(size_t(n), 1.0f, 2);
        const std::vector<float> weight = randomValues(size_t(n), 2.0f, 3);
        // SiLU over the whole range the exponential clamps, both signs.
        const std::vector<float> gate = randomValues(size_t(n), 120.0f, 4);

        std::vector<float> out(static_cast<size_t>(n));
        std::vector<double> want(static_cast<size_t>(n));
        const auto norm = [&](const std::vector<float>& in) {
            double squares = 0.0;
            for (const float v : in) {
                squares += double(v) * v;
            }
            const double inv = 1.0 / std::sqrt(squares / double(n) + 1e-6);
            for (int64_t i = 0; i < n; ++i) {
                want[i] = in[i] * inv * weight[i];
            }
        };
        k.rmsNorm(x.data(), weight.data(), n, 1e-6f, out.data());
        norm(x);
        EXPECT_LT(relativeError(out, want), 1e-6) << "rmsNorm " << n;

        std::vector<float> summed = x;
        k.addRmsNorm(summed.data(), add.data(), weight.data(), n, 1e-6f, out.data());
        std::vector<float> expectedSum(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            expectedSum[i] = x[i] + add[i];
            EXPECT_EQ(summed[i], expectedSum[i]);
        }
        norm(expectedSum);
        EXPECT_LT(relativeError(out, want), 1e-6) << "addRmsNorm " << n;

        k.siluMul(gate.data(), add.data(), n, out.data());
        for (int64_t i = 0; i < n; ++i) {
            const double g = gate[i];
            EXPECT_NEAR(out[i], g / (1.0 + std::exp(-g)) * add[i], 1e-6 * (1.0 + std::abs(g))) << g;
        }
    }
    for (const int half : {3, 8, 13, 64}) {
        std::vector<float> head = randomValues(size_t(2 * half + 5), 2.0f, 5);
        const std::vector<float> before = head;
        std::vector<float> cosines(static_cast<size_t>(half)), sines(static_cast<size_t>(half));
        for (int i = 0; i < half; ++i) {
            cosines[i] = std::cos(0.3f * float(i + 1));
            sines[i] = std::sin(0.3f * float(i + 1));
        }
        k.rope(head.data(), cosines.data(), sines.data(), half);
        for (int i = 0; i < half; ++i) {
            EXPECT_NEAR(head[i], before[i] * cosines[i] - before[i + half] * sines[i], 1e-6);
            EXPECT_NEAR(head[i + half], before[i + half] * cosines[i] + before[i] * sines[i], 1e-6);
        }
        for (size_t i = size_t(2 * half); i < head.size(); ++i) {
            EXPECT_EQ(head[i], before[i]) << "past the rotated dimensions";
        }
    }
}

// Grouped-query attention over a cache of `start + tokens` positions, three query heads per kv head.
struct AttentionFixture {
    static constexpr int heads = 6, kvHeads = 2;
    int headDim;
    int64_t start, tokens;
    std::vector<float> q, keys, values, rowKeys;

    AttentionFixture(int headDim, int64_t start, int64_t tokens) : headDim(headDim), start(start), tokens(tokens) {
        const int64_t kvDim = int64_t{kvHeads} * headDim;
        const int64_t length = start + tokens;
        q = randomValues(size_t(tokens * heads * headDim), 1.0f, 6);
        rowKeys = randomValues(size_t(length * kvDim), 1.0f, 7);
        values = randomValues(size_t(length * kvDim), 1.0f, 8);
        const int64_t block = KvCache::keyBlock;
        keys.assign(size_t((length + block - 1) / block * block * kvDim), NAN); // unused lanes must not leak
        for (int64_t p = 0; p < length; ++p) {
            for (int64_t i = 0; i < kvDim; ++i) {
                keys[size_t((p / block * kvDim + i) * block + p % block)] = rowKeys[size_t(p * kvDim + i)];
            }
        }
    }

    AttentionBatch batch(float* out) const {
        AttentionBatch b;
        b.q = q.data();
        b.qStride = int64_t{heads} * headDim;
        b.keys = keys.data();
        b.values = values.data();
        b.out = out;
        b.outStride = b.qStride;
        b.start = start;
        b.heads = heads;
        b.kvHeads = kvHeads;
        b.headDim = headDim;
        b.scale = 1.0f / std::sqrt(float(headDim));
        return b;
    }

    std::vector<double> reference() const {
        const int64_t kvDim = int64_t{kvHeads} * headDim;
        std::vector<double> out(size_t(tokens * heads * headDim));
        for (int64_t t = 0; t < tokens; ++t) {
            for (int h = 0; h < heads; ++h) {
                const int64_t kv = h / (heads / kvHeads) * headDim;
                const float* qh = q.data() + (t * heads + h) * headDim;
                std::vector<double> s(size_t(start + t + 1));
                double best = -INFINITY, total = 0.0;
                for (size_t j = 0; j < s.size(); ++j) {
                    for (int d = 0; d < headDim; ++d) {
                        s[j] += double(qh[d]) * rowKeys[j * kvDim + kv + d];
                    }
                    s[j] /= std::sqrt(double(headDim));
                    best = std::max(best, s[j]);
                }
                for (double& v : s) {
                    v = std::exp(v - best);
                    total += v;
                }
                for (size_t j = 0; j < s.size(); ++j) {
                    for (int d = 0; d < headDim; ++d) {
                        out[size_t((t * heads + h) * headDim + d)] += s[j] / total * values[j * kvDim + kv + d];
                    }
                }
            }
        }
        return out;
    }
};

// Every (token, head) comes out bit for bit the same whether its tokens and heads are attended together or one by
// one, and close to the double-precision result; head sizes with and without a tail past whole vectors.
TEST_P(EveryTable, AttentionIsTheSameInEveryBatchAndMatchesDoublePrecision) {
    const DecoderKernels& k = *GetParam();
    for (const int headDim : {16, 24, 64, 96}) {
        const AttentionFixture f(headDim, 29, 45);
        std::vector<float> together(f.q.size()), alone(f.q.size());
        const AttentionBatch all = f.batch(together.data());
        for (int kv = 0; kv < f.kvHeads; ++kv) {
            k.attend(all, kv, 0, 3, 0, f.tokens);
        }
        EXPECT_LT(relativeError(together, f.reference()), 1e-5) << headDim;

        const AttentionBatch each = f.batch(alone.data());
        for (int64_t t = 0; t < f.tokens; ++t) {
            for (int kv = 0; kv < f.kvHeads; ++kv) {
                for (int h = 0; h < 3; ++h) {
                    AttentionBatch one = each;
                    one.q += t * one.qStride;
                    one.out += t * one.outStride;
                    one.start += t;
                    k.attend(one, kv, h, h + 1, 0, 1);
                }
            }
        }
        EXPECT_EQ(alone, together) << headDim;
    }
}

// A decoded token's attention split into runs of key blocks and pieces of its heads' outputs, as threads share it,
// gives attend's floats exactly: lengths inside one block, on a block's edge and past several, and more pieces than
// a head has.
TEST_P(EveryTable, OneTokensAttentionInStepsIsAttendsExactly) {
    const DecoderKernels& k = *GetParam();
    for (const int headDim : {16, 24, 64, 96, 128}) {
        for (const int64_t start : {0, 15, 16, 70}) {
            const AttentionFixture f(headDim, start, 1);
            std::vector<float> whole(f.q.size()), split(f.q.size(), NAN);
            const AttentionBatch all = f.batch(whole.data());
            for (int kv = 0; kv < f.kvHeads; ++kv) {
                k.attend(all, kv, 0, 3, 0, 1);
            }
            const int64_t blocks = (start + KvCache::keyBlock) / KvCache::keyBlock;
            const int64_t stride = blocks * KvCache::keyBlock;
            const int pieces = k.valuePieces(headDim);
            for (const int64_t runs : {int64_t{1}, std::min<int64_t>(3, blocks)}) {
                for (const int valueSplits : {1, pieces + 1}) {
                    const AttentionBatch b = f.batch(split.data());
                    std::vector<float> scores(size_t(f.heads * stride));
                    for (int kv = 0; kv < f.kvHeads; ++kv) {
                        for (int64_t r = 0; r < runs; ++r) {
                            k.attendScores(b, kv, 0, 3, 0, blocks * r / runs, blocks * (r + 1) / runs,
                                           scores.data() + kv * 3 * stride, stride);
                        }
                        // Heads one and two apart from head zero, so a step covers only some of a group.
                        for (int piece = 0; piece < valueSplits; ++piece) {
                            k.attendValues(b, kv, 0, 1, 0, scores.data() + kv * 3 * stride, stride, piece, valueSplits);
                            k.attendValues(b, kv, 1, 3, 0, scores.data() + (kv * 3 + 1) * stride, stride, piece,
                                           valueSplits);
                        }
                    }
                    EXPECT_EQ(split, whole) << headDim << " " << start << " " << runs << " " << valueSplits;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, EveryTable, ::testing::ValuesIn(DecoderKernels::available()),
                         [](const auto& info) { return std::string(info.param->name); });

} // namespace
} // namespace qm::llm
