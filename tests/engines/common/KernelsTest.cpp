#include "common/Kernels.h"
#include "common/Half.h"

#include <gtest/gtest.h>

#include <vector>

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
