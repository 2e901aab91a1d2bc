#include "common/Kernels.h"
#include "common/Half.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Problem {
    size_t m, n, k;
};

double maxRelativeError(const std::vector<float>& got, const std::vector<double>& want) {
    double worst = 0, scale = 1e-6;
    for (double w : want) {
        scale = std::max(scale, std::abs(w));
    }
    for (size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(got[i] - want[i]) / scale);
    }
    return worst;
}

} // namespace

// Both code paths of linear() (matrix-vector below 8 rows, sgemm above) for f16 and f32 weights, with odd
// sizes that exercise the vector tails.
TEST(Kernels, LinearMatchesDoublePrecisionReference) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    qm::ThreadPool pool(3);
    for (Problem p : {Problem{1, 1, 1}, Problem{1, 33, 17}, Problem{3, 64, 64}, Problem{7, 130, 257},
                      Problem{8, 65, 31}, Problem{20, 96, 384}}) {
        for (qm::DType dtype : {qm::DType::F32, qm::DType::F16}) {
            SCOPED_TRACE(testing::Message() << p.m << "x" << p.n << "x" << p.k << " " << qm::dtypeName(dtype));
            std::vector<float> x(p.m * p.k), w(p.n * p.k), bias(p.n);
            for (auto& v : x) {
                v = normal(rng);
            }
            for (auto& v : w) {
                v = qm::halfToFloat(qm::floatToHalf(normal(rng))); // exactly representable in both
            }
            for (auto& v : bias) {
                v = normal(rng);
            }
            std::vector<uint16_t> wHalf(w.size());
            for (size_t i = 0; i < w.size(); ++i) {
                wHalf[i] = qm::floatToHalf(w[i]);
            }
            qm::MatrixRef ref{dtype, dtype == qm::DType::F16 ? static_cast<const void*>(wHalf.data()) : w.data(), p.n,
                              p.k};
            std::vector<float> y(p.m * p.n, NAN);
            qm::linear(pool, x.data(), p.m, ref, bias.data(), y.data());
            std::vector<double> want(p.m * p.n);
            for (size_t i = 0; i < p.m; ++i) {
                for (size_t j = 0; j < p.n; ++j) {
                    double s = bias[j];
                    for (size_t t = 0; t < p.k; ++t) {
                        s += double(x[i * p.k + t]) * w[j * p.k + t];
                    }
                    want[i * p.n + j] = s;
                }
            }
            EXPECT_LT(maxRelativeError(y, want), 1e-5);
        }
    }
}

TEST(Kernels, VectorHelpersHandleTails) {
    for (size_t n : {0, 1, 7, 8, 15, 16, 17, 100}) {
        std::vector<float> a(n), b(n);
        std::vector<uint16_t> h(n);
        double want = 0;
        for (size_t i = 0; i < n; ++i) {
            a[i] = float(i) * 0.5f - 3;
            b[i] = 1.0f / float(i + 1);
            h[i] = qm::floatToHalf(a[i]);
            want += double(a[i]) * b[i];
        }
        EXPECT_NEAR(qm::kernels::dot(a.data(), b.data(), n), want, 1e-4) << n;
        std::vector<float> converted(n);
        qm::kernels::halfToFloat(h.data(), converted.data(), n);
        EXPECT_EQ(converted, a) << n;
        std::vector<float> y = b;
        qm::kernels::axpy(2.0f, a.data(), y.data(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(y[i], b[i] + 2 * a[i]);
        }
    }
}
