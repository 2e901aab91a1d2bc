#include "common/Gemm.h"
#include "common/Amx.h"
#include "common/GemmKernels.h"
#include "common/Half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace {

std::vector<qm::GemmIsa> availableIsas() {
    std::vector<qm::GemmIsa> isas;
    for (auto isa : {qm::GemmIsa::Portable, qm::GemmIsa::Avx2, qm::GemmIsa::Avx512, qm::GemmIsa::Avx512Bf16,
                     qm::GemmIsa::AmxBf16}) {
        if (qm::gemmIsaSupported(isa)) {
            isas.push_back(isa);
        }
    }
    return isas;
}

const qm::gemm_detail::KernelSet& kernels(qm::GemmIsa isa) {
    switch (isa) {
    case qm::GemmIsa::AmxBf16:
        return qm::gemm_detail::amxBf16Kernels();
    case qm::GemmIsa::Avx512Bf16:
        return qm::gemm_detail::avx512Bf16Kernels();
    case qm::GemmIsa::Avx512:
        return qm::gemm_detail::avx512Kernels();
    case qm::GemmIsa::Avx2:
        return qm::gemm_detail::avx2Kernels();
    default:
        return qm::gemm_detail::portableKernels();
    }
}

float rounded(qm::DType dtype, float v) {
    switch (dtype) {
    case qm::DType::F16:
        return qm::halfToFloat(qm::floatToHalf(v));
    case qm::DType::BF16:
        return qm::bf16ToFloat(qm::floatToBf16(v));
    default:
        return v;
    }
}

struct Shape {
    size_t m, n, k;
};

} // namespace

// Every instruction set, precision and B type against a double-precision product, on shapes that leave
// partial row strips, partial column panels, partial reduction blocks and odd reductions (half a bfloat16
// pair; narrow ones read A unpacked), with strided A and C, bias, accumulation and the GELU epilogue, serial
// and on the pool. Bfloat16 products are compared with the product of both operands rounded to bfloat16, so
// a wrongly rounded, paired or placed value shows as plainly as in float32.
TEST(Gemm, MatchesReferenceOnOddShapesForEveryIsaAndType) {
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    qm::ThreadPool pool(3);
    // k past 1280 and 2560: the reduction is cut into float32 blocks and bfloat16 pair blocks there.
    const Shape shapes[] = {{1, 1, 1},    {1, 33, 17},   {2, 7, 300},    {5, 64, 64},   {13, 31, 257},  {97, 130, 513},
                            {200, 75, 9}, {3, 1000, 40}, {30, 1100, 37}, {50, 64, 520}, {14, 37, 1281}, {26, 40, 2601}};
    for (auto isa : availableIsas()) {
        for (auto precision : {qm::GemmPrecision::F32, qm::GemmPrecision::Bf16}) {
            if (!qm::gemmPrecisionSupported(precision, isa)) {
                continue;
            }
            const bool pairs = precision == qm::GemmPrecision::Bf16;
            for (auto dtype : {qm::DType::F32, qm::DType::F16, qm::DType::BF16}) {
                for (const Shape& s : shapes) {
                    for (int variant = 0; variant < 4; ++variant) {
                        SCOPED_TRACE(testing::Message()
                                     << qm::gemmIsaName(isa) << " " << qm::gemmPrecisionName(precision) << " "
                                     << qm::dtypeName(dtype) << " " << s.m << "x" << s.n << "x" << s.k << " variant "
                                     << variant);
                        const bool withBias = variant != 0, accumulate = variant == 2, threaded = variant != 0;
                        const auto epilogue = variant == 3 ? qm::Epilogue::Gelu : qm::Epilogue::None;
                        const size_t lda = s.k + 3, ldc = s.n + 5, ldw = s.k + 1;
                        std::vector<float> a(s.m * lda, NAN), w(s.n * ldw, NAN), bias(s.n), c(s.m * ldc, NAN);
                        for (size_t i = 0; i < s.m; ++i) {
                            for (size_t t = 0; t < s.k; ++t) {
                                a[i * lda + t] = normal(rng);
                            }
                            for (size_t j = 0; j < s.n; ++j) {
                                c[i * ldc + j] = accumulate ? normal(rng) : NAN;
                            }
                        }
                        for (size_t j = 0; j < s.n; ++j) {
                            for (size_t t = 0; t < s.k; ++t) {
                                w[j * ldw + t] = rounded(dtype, normal(rng));
                            }
                            bias[j] = normal(rng);
                        }
                        std::vector<uint16_t> w16(w.size());
                        for (size_t i = 0; i < w.size(); ++i) {
                            w16[i] = dtype == qm::DType::BF16 ? qm::floatToBf16(w[i]) : qm::floatToHalf(w[i]);
                        }
                        const void* source = dtype == qm::DType::F32 ? static_cast<const void*>(w.data()) : w16.data();
                        const auto b = qm::PackedMatrix::fromRows(dtype, source, s.n, s.k, ldw, isa, precision);
                        const auto operand = [&](float v) { return pairs ? rounded(qm::DType::BF16, v) : v; };
                        std::vector<double> want(s.m * s.n);
                        for (size_t i = 0; i < s.m; ++i) {
                            for (size_t j = 0; j < s.n; ++j) {
                                double sum = (withBias ? bias[j] : 0.0) + (accumulate ? c[i * ldc + j] : 0.0);
                                for (size_t t = 0; t < s.k; ++t) {
                                    sum += double(operand(a[i * lda + t])) * operand(w[j * ldw + t]);
                                }
                                want[i * s.n + j] =
                                    epilogue == qm::Epilogue::Gelu ? 0.5 * sum * std::erfc(-sum / std::sqrt(2.0)) : sum;
                            }
                        }
                        const std::vector<float> before = c;
                        if (threaded) {
                            qm::gemm(pool, a.data(), lda, s.m, b, c.data(), ldc, withBias ? bias.data() : nullptr,
                                     accumulate, epilogue);
                        } else {
                            qm::gemmSerial(a.data(), lda, s.m, b, c.data(), ldc, nullptr, false);
                        }
                        for (size_t i = 0; i < s.m; ++i) {
                            for (size_t j = 0; j < s.n; ++j) {
                                ASSERT_NEAR(c[i * ldc + j], want[i * s.n + j], 1e-4 * (1 + std::sqrt(double(s.k))))
                                    << "at " << i << "," << j;
                            }
                            for (size_t j = s.n; j < ldc; ++j) {
                                ASSERT_TRUE(std::isnan(c[i * ldc + j]) == std::isnan(before[i * ldc + j]))
                                    << "wrote past the row at " << i << "," << j;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The AMX tiles work on blocks of 32 rows, 32 columns and 32 values of the reduction: every tail of 1–15 (and 17–31)
// rows and columns past whole blocks, reductions short of a tile row and across the reduction blocks, with bias and
// accumulation, each weight layout the model packs (rows as stored, float32 columns side by side).
TEST(Gemm, AmxTilesMatchReferenceOnTails) {
    if (!qm::gemmIsaSupported(qm::GemmIsa::AmxBf16)) {
        GTEST_SKIP() << "no AMX bfloat16 tiles here: " << qm::amxUnavailableReason(qm::AmxKind::Bf16);
    }
    std::mt19937 rng(23);
    std::normal_distribution<float> normal;
    qm::ThreadPool pool(3);
    const auto bf16 = [](float v) { return double(rounded(qm::DType::BF16, v)); };
    const size_t ks[] = {1, 31, 33, 64, 100, 1025, 8193}; // 8193: the reduction cut into blocks
    for (size_t tail = 1; tail < 32; tail += tail < 15 ? 1 : 2) {
        const size_t k = ks[tail % std::size(ks)];
        for (const Shape s : {Shape{tail, 32 + tail, k}, Shape{64 + tail, tail, k}, Shape{200 + tail, 96 + tail, k}}) {
            for (bool byColumns : {false, true}) {
                SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << "x" << s.k << (byColumns ? " columns" : ""));
                const size_t lda = s.k + 1, ldc = s.n + 3;
                std::vector<float> a(s.m * lda), w(s.n * s.k), bias(s.n), c(s.m * ldc);
                for (auto* v : {&a, &w, &bias, &c}) {
                    for (auto& x : *v) {
                        x = normal(rng);
                    }
                }
                // Rows [n][k] as the weights are stored, or the same values as float32 columns [k][n].
                std::vector<float> columns(s.k * s.n);
                for (size_t j = 0; j < s.n; ++j) {
                    for (size_t t = 0; t < s.k; ++t) {
                        columns[t * s.n + j] = w[j * s.k + t];
                    }
                }
                const auto b = byColumns
                                   ? qm::PackedMatrix::fromFloats(columns.data(), s.k, s.n, s.n, 1, qm::DType::F32,
                                                                  qm::GemmIsa::AmxBf16, qm::GemmPrecision::Bf16)
                                   : qm::PackedMatrix::fromRows(qm::DType::F32, w.data(), s.n, s.k, 0,
                                                                qm::GemmIsa::AmxBf16, qm::GemmPrecision::Bf16);
                const std::vector<float> before = c;
                qm::gemm(pool, a.data(), lda, s.m, b, c.data(), ldc, bias.data(), byColumns);
                // A handed over already rounded, as the attention's softmax writes it.
                const size_t ldr = b.storedRows();
                std::vector<uint16_t> rounded((s.m + 31) / 32 * 32 * ldr, 0);
                for (size_t i = 0; i < s.m; ++i) {
                    for (size_t t = 0; t < s.k; ++t) {
                        rounded[i * ldr + t] = qm::floatToBf16(a[i * lda + t]);
                    }
                }
                std::vector<float> plain(s.m * s.n);
                qm::gemmRoundedSerial(rounded.data(), ldr, s.m, b, plain.data(), s.n);
                for (size_t i = 0; i < s.m; ++i) {
                    for (size_t j = 0; j < s.n; ++j) {
                        double product = 0;
                        for (size_t t = 0; t < s.k; ++t) {
                            product += bf16(a[i * lda + t]) * bf16(w[j * s.k + t]);
                        }
                        const double want = product + bias[j] + (byColumns ? before[i * ldc + j] : 0.0);
                        const double bound = 1e-4 * (1 + std::sqrt(double(s.k)));
                        ASSERT_NEAR(c[i * ldc + j], want, bound) << "at " << i << "," << j;
                        ASSERT_NEAR(plain[i * s.n + j], product, bound) << "rounded A at " << i << "," << j;
                    }
                    for (size_t j = s.n; j < ldc; ++j) {
                        ASSERT_EQ(c[i * ldc + j], before[i * ldc + j]) << "wrote past the row at " << i << "," << j;
                    }
                }
            }
        }
    }
}

// The window products take the fastest path measured on this CPU among every instruction set it has, each in its
// own precision (float32 first, so that a tie keeps the exact one), and remember it in the choice file; asked for
// one precision, the fastest of that precision.
TEST(Gemm, WindowPathIsTheFastestMeasured) {
    if (std::getenv("QUILLMIC_GEMM_ISA")) {
        GTEST_SKIP() << "QUILLMIC_GEMM_ISA forces the path";
    }
    const auto dir = std::filesystem::temp_directory_path() / ("gemm-window-" + std::to_string(::getpid()));
    const auto file = dir / "kernels.json";
    qm::setKernelChoiceFile(file.string());
    const qm::KernelChoiceResult r = qm::windowGemmChoice();
    std::vector<std::string> expected;
    for (auto isa : availableIsas()) {
        if (isa != qm::GemmIsa::Portable) {
            expected.push_back(qm::gemmIsaName(isa));
        }
    }
    ASSERT_EQ(r.measured.size(), expected.size());
    double best = 0, bestF32 = 0;
    std::string fastest, fastestF32;
    for (size_t i = 0; i < r.measured.size(); ++i) {
        EXPECT_EQ(r.measured[i].name, expected[i]);
        EXPECT_GT(r.measured[i].rate, 0) << r.measured[i].name;
        const bool f32 = r.measured[i].name == "avx2" || r.measured[i].name == "avx512";
        if (r.measured[i].rate > best) {
            best = r.measured[i].rate;
            fastest = r.measured[i].name;
        }
        if (f32 && r.measured[i].rate > bestF32) {
            bestF32 = r.measured[i].rate;
            fastestF32 = r.measured[i].name;
        }
    }
    EXPECT_EQ(r.chosen, fastest);
    EXPECT_EQ(qm::gemmPathName(qm::windowGemmPath()), fastest);
    if (!fastestF32.empty()) {
        const qm::GemmPath exact = qm::windowGemmPath(qm::GemmPrecision::F32);
        EXPECT_EQ(exact.precision, qm::GemmPrecision::F32);
        EXPECT_EQ(qm::gemmPathName(exact), fastestF32);
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("gemm.window"), std::string::npos);
    qm::setKernelChoiceFile("");
    std::filesystem::remove_all(dir);
}

// B packed from float32 as stored ([k][n]), the column lookup, and a product split by columns the way the
// decoder does.
TEST(Gemm, ColumnPackingLookupAndColumnSplits) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    for (auto isa : availableIsas()) {
        SCOPED_TRACE(qm::gemmIsaName(isa));
        const size_t m = 3, k = 70, n = 101, ldb = 110;
        std::vector<float> a(m * k), bkn(k * ldb);
        for (auto& v : a) {
            v = normal(rng);
        }
        for (auto& v : bkn) {
            v = normal(rng);
        }
        const auto b = qm::PackedMatrix::fromFloats(bkn.data(), k, n, ldb, 1, qm::DType::F32, isa);
        std::vector<float> col(k);
        b.column(57, col.data());
        for (size_t t = 0; t < k; ++t) {
            ASSERT_EQ(col[t], bkn[t * ldb + 57]);
        }
        // As stored, in bfloat16 pairs (the attention's values), over an odd number of rows too.
        for (size_t rows : {k, k - 1}) {
            if (!qm::gemmPrecisionSupported(qm::GemmPrecision::Bf16, isa)) {
                break;
            }
            const auto pairs =
                qm::PackedMatrix::fromFloats(bkn.data(), rows, n, ldb, 1, qm::DType::F32, isa, qm::GemmPrecision::Bf16);
            for (size_t j : {size_t(0), size_t(17), size_t(57), n - 1}) {
                std::vector<float> values(rows);
                pairs.column(j, values.data());
                for (size_t t = 0; t < rows; ++t) {
                    ASSERT_EQ(values[t], rounded(qm::DType::BF16, bkn[t * ldb + j]))
                        << rows << " rows, " << t << "," << j;
                }
            }
            std::vector<float> product(m * n, NAN);
            qm::gemmSerial(a.data(), k, m, pairs, product.data(), n);
            const auto* stored = static_cast<const uint16_t*>(pairs.data());
            const size_t lastPanel = (n - 1) / pairs.panelWidth(), width = n - lastPanel * pairs.panelWidth();
            const size_t storedPairs = pairs.storedRows() / 2;
            for (size_t q = 0; q < storedPairs; ++q) {
                for (size_t j = width; j < pairs.panelWidth(); ++j) {
                    const uint16_t* at = stored + ((lastPanel * storedPairs + q) * pairs.panelWidth() + j) * 2;
                    ASSERT_TRUE(at[0] == 0 && at[1] == 0) << "past the last column at pair " << q;
                }
            }
            for (size_t i = 0; i < m; ++i) {
                for (size_t j = 0; j < n; ++j) {
                    double sum = 0;
                    for (size_t t = 0; t < rows; ++t) {
                        sum +=
                            double(rounded(qm::DType::BF16, a[i * k + t])) * rounded(qm::DType::BF16, bkn[t * ldb + j]);
                    }
                    ASSERT_NEAR(product[i * n + j], sum, 1e-4) << rows << " rows at " << i << "," << j;
                }
            }
        }
        // The same values read transposed and stored narrower (as bfloat16 pairs too, an odd number of them).
        for (auto store : {qm::DType::F16, qm::DType::BF16, qm::DType::F32}) {
            const auto precision = store == qm::DType::F32 ? qm::GemmPrecision::Bf16 : qm::GemmPrecision::F32;
            if (!qm::gemmPrecisionSupported(precision, isa)) {
                continue;
            }
            const auto narrow = qm::PackedMatrix::fromFloats(bkn.data(), n, k, 1, ldb, store, isa, precision);
            if (store == qm::DType::F32) {
                store = qm::DType::BF16;
            }
            ASSERT_EQ(narrow.rows(), n);
            std::vector<float> row(n);
            narrow.column(11, row.data());
            for (size_t j = 0; j < n; ++j) {
                ASSERT_EQ(row[j], rounded(store, bkn[11 * ldb + j])) << qm::dtypeName(store) << " at " << j;
            }
        }
        std::vector<float> c(m * n, NAN);
        const size_t parts = 4;
        for (size_t p = 0; p < parts; ++p) {
            qm::gemmColumns(a.data(), k, m, b, qm::columnSplit(b, p, parts), qm::columnSplit(b, p + 1, parts), c.data(),
                            n);
        }
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j < n; ++j) {
                double sum = 0;
                for (size_t t = 0; t < k; ++t) {
                    sum += double(a[i * k + t]) * bkn[t * ldb + j];
                }
                ASSERT_NEAR(c[i * n + j], sum, 1e-4) << i << "," << j;
            }
        }
    }
    EXPECT_THROW(qm::PackedMatrix::fromRows(qm::DType::I8, nullptr, 1, 1), std::invalid_argument);
}

// Blocks of rows packed side by side lay out exactly as the same rows copied together first, also where a
// block ends inside a panel and the reduction leaves half a bfloat16 pair.
TEST(Gemm, RowBlocksPackAsTheirJoinedRows) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    const size_t rowsPerBlock = 37, blocks = 3, k = 7;
    std::vector<float> joined(blocks * rowsPerBlock * k);
    for (auto& v : joined) {
        v = normal(rng);
    }
    std::vector<uint16_t> half(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        half[i] = qm::floatToHalf(joined[i]);
    }
    for (auto isa : availableIsas()) {
        for (auto precision : {qm::GemmPrecision::F32, qm::GemmPrecision::Bf16}) {
            if (!qm::gemmPrecisionSupported(precision, isa)) {
                continue;
            }
            for (auto dtype : {qm::DType::F32, qm::DType::F16}) {
                SCOPED_TRACE(testing::Message() << qm::gemmIsaName(isa) << " " << qm::gemmPrecisionName(precision)
                                                << " " << qm::dtypeName(dtype));
                const auto* base = dtype == qm::DType::F32 ? static_cast<const void*>(joined.data()) : half.data();
                std::vector<const void*> parts;
                for (size_t b = 0; b < blocks; ++b) {
                    parts.push_back(static_cast<const uint8_t*>(base) + b * rowsPerBlock * k * qm::dtypeSize(dtype));
                }
                const auto together =
                    qm::PackedMatrix::fromRows(dtype, base, blocks * rowsPerBlock, k, 0, isa, precision);
                const auto apart = qm::PackedMatrix::fromRowBlocks(dtype, parts, rowsPerBlock, k, isa, precision);
                ASSERT_EQ(apart.columns(), together.columns());
                ASSERT_EQ(apart.byteSize(), together.byteSize());
                EXPECT_EQ(std::memcmp(apart.data(), together.data(), apart.byteSize()), 0);
            }
        }
    }
}

// The vectorised softmax, GELU, log-sum-exp and layer norm of each instruction set against libm, over the range the
// models reach (including the far tails and lengths with partial vectors; rows far from zero for the layer norm's mean,
// as the encoder's residual stream grows).
TEST(Gemm, RowKernelsMatchLibm) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wide(-30, 30);
    for (auto isa : availableIsas()) {
        SCOPED_TRACE(qm::gemmIsaName(isa));
        const auto& ks = kernels(isa);
        for (size_t n : {size_t(1), size_t(7), size_t(17), size_t(1500)}) {
            std::vector<float> x(n);
            for (auto& v : x) {
                v = wide(rng);
            }
            std::vector<float> s = x;
            ks.softmax(s.data(), n, 0.7f);
            double peak = -INFINITY, sum = 0;
            for (float v : x) {
                peak = std::max(peak, double(v) * 0.7);
            }
            for (float v : x) {
                sum += std::exp(double(v) * 0.7 - peak);
            }
            for (size_t i = 0; i < n; ++i) {
                const double want = std::exp(double(x[i]) * 0.7 - peak) / sum;
                ASSERT_NEAR(s[i], want, 1e-5 * want + 1e-30) << n << " at " << i;
            }
            // Written as bfloat16 for the next product, zero in the padding up to whole tile rows.
            if (ks.softmaxBf16) {
                const size_t padded = (n + 31) / 32 * 32 + 32;
                std::vector<uint16_t> out(padded + 1, 0xffff);
                std::vector<float> scratch = x;
                ks.softmaxBf16(scratch.data(), n, 0.7f, out.data(), padded);
                for (size_t i = 0; i < padded; ++i) {
                    const double want = i < n ? std::exp(double(x[i]) * 0.7 - peak) / sum : 0.0;
                    ASSERT_NEAR(qm::bf16ToFloat(out[i]), want, want / 256 + 1e-30) << n << " bfloat16 at " << i;
                }
                ASSERT_EQ(out[padded], 0xffff) << "wrote past the padding";
            }
        }
        std::vector<float> x;
        for (float v = -12; v <= 12; v += 0.01f) {
            x.push_back(v);
        }
        std::vector<float> g = x;
        ks.gelu(g.data(), g.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const double want = 0.5 * x[i] * std::erfc(-double(x[i]) / std::sqrt(2.0));
            ASSERT_NEAR(g[i], want, 2e-7 * std::abs(x[i]) + 1e-6 * std::abs(want)) << "gelu(" << x[i] << ")";
        }
        // Over a vocabulary's logits, with suppressed (-inf) ones among them, and over nothing but those.
        for (size_t n : {size_t(1), size_t(9), size_t(51866)}) {
            std::vector<float> logits(n);
            for (size_t i = 0; i < n; ++i) {
                logits[i] = i % 5 == 3 ? -INFINITY : wide(rng);
            }
            double peak = -INFINITY, sum = 0;
            for (float v : logits) {
                peak = std::max(peak, double(v));
            }
            for (float v : logits) {
                sum += std::exp(double(v) - peak);
            }
            ASSERT_NEAR(ks.logSumExp(logits.data(), n), peak + std::log(sum), 1e-5 * std::abs(peak + std::log(sum)))
                << n;
            std::fill(logits.begin(), logits.end(), -INFINITY);
            ASSERT_EQ(ks.logSumExp(logits.data(), n), -INFINITY) << n;
        }
        for (size_t n : {size_t(1), size_t(7), size_t(17), size_t(1280)}) {
            std::vector<float> row(n), weight(n), bias(n), out(n);
            for (size_t i = 0; i < n; ++i) {
                row[i] = 300.0f + wide(rng);
                weight[i] = wide(rng) / 30;
                bias[i] = wide(rng) / 30;
            }
            ks.layerNorm(row.data(), n, weight.data(), bias.data(), 1e-5f, out.data());
            double mean = 0, variance = 0;
            for (float v : row) {
                mean += v;
            }
            mean /= double(n);
            for (float v : row) {
                variance += (v - mean) * (v - mean);
            }
            variance /= double(n);
            for (size_t i = 0; i < n; ++i) {
                const double want = (row[i] - mean) / std::sqrt(variance + 1e-5) * weight[i] + bias[i];
                ASSERT_NEAR(out[i], want, 2e-5 * (1 + std::abs(want))) << "layer norm of " << n << " at " << i;
            }
        }
    }
}
