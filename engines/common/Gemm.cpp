#include "common/Gemm.h"

#include "common/Amx.h"
#include "common/GemmKernels.h"
#include "common/Half.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// F16C and AVX512_BF16 are read from CPUID itself: not every compiler's __builtin_cpu_supports knows them.
static bool cpuHasF16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

static bool cpuHasAvx512Bf16() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 5)) != 0;
}

// AMX-TILE and AMX-BF16 reported, whether or not the kernel grants them.
static bool cpuReportsAmxBf16() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 24)) != 0 && (edx & (1u << 22)) != 0;
}

namespace qm {

namespace gemm_detail {

namespace {

constexpr size_t portableMr = 4;
constexpr size_t portableNr = 16;

template <typename B, float (*convert)(B)>
void portableTile(size_t rows, size_t kc, const float* a, const B* b, float* c, size_t ldc, const float* bias,
                  bool accumulate) {
    float acc[portableMr][portableNr];
    for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < portableNr; ++j) {
            acc[i][j] = (accumulate ? c[i * ldc + j] : 0.0f) + (bias ? bias[j] : 0.0f);
        }
    }
    for (size_t k = 0; k < kc; ++k) {
        float v[portableNr];
        for (size_t j = 0; j < portableNr; ++j) {
            v[j] = convert(b[j]);
        }
        for (size_t i = 0; i < rows; ++i) {
            for (size_t j = 0; j < portableNr; ++j) {
                acc[i][j] += a[i] * v[j];
            }
        }
        a += portableMr;
        b += portableNr;
    }
    for (size_t i = 0; i < rows; ++i) {
        std::memcpy(c + i * ldc, acc[i], sizeof acc[i]);
    }
}

float identity(float v) {
    return v;
}

void portableSoftmax(float* x, size_t n, float scale) {
    float peak = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, x[i] * scale);
    }
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] * scale - peak);
        sum += x[i];
    }
    const float inv = 1.0f / sum;
    for (size_t i = 0; i < n; ++i) {
        x[i] *= inv;
    }
}

void portableGelu(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = 0.5f * x[i] * std::erfc(-x[i] * float(M_SQRT1_2));
    }
}

float portableLogSumExp(const float* x, size_t n) {
    const float peak = *std::max_element(x, x + n);
    if (peak == -INFINITY) {
        return peak;
    }
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += std::exp(double(x[i] - peak));
    }
    return float(std::log(sum)) + peak;
}

void portableLayerNorm(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out) {
    double mean = 0, variance = 0;
    for (size_t i = 0; i < n; ++i) {
        mean += x[i];
    }
    mean /= double(n);
    for (size_t i = 0; i < n; ++i) {
        variance += (x[i] - mean) * (x[i] - mean);
    }
    variance /= double(n);
    const float inv = float(1.0 / std::sqrt(variance + double(eps)));
    for (size_t i = 0; i < n; ++i) {
        out[i] = (x[i] - float(mean)) * inv * weight[i] + bias[i];
    }
}

} // namespace

const KernelSet& portableKernels() {
    static const KernelSet set{portableMr,
                               portableNr,
                               portableTile<float, identity>,
                               portableTile<uint16_t, qm::halfToFloat>,
                               portableTile<uint16_t, qm::bf16ToFloat>,
                               portableSoftmax,
                               portableGelu,
                               portableLogSumExp,
                               portableLayerNorm};
    return set;
}

} // namespace gemm_detail

namespace {

using gemm_detail::KernelSet;

// An A block (mr · 8 rows × kc) is packed once per kc step and reused over up to tileColumns columns, each
// B panel's kc-deep slice streaming past it from L2. The reduction is cut only where the block would outgrow
// half of L2 (480 KB): every further cut loads and stores the tile's sums once more, and at kc 256 that
// cost a fifth of the products' time.
constexpr size_t kcBlock = 1280;
// A block of bfloat16 pairs takes half the bytes a float32 block of the same depth does.
constexpr size_t kcPairBlock = 2 * kcBlock;
constexpr size_t stripsPerBlock = 8;
constexpr size_t tileColumns = 1024;
// A block reused over at most this many columns reads a in place: packing it would cost about as much as
// the product (the attention's values, 64 columns per head over all the scores).
constexpr size_t directColumns = 64;
// Below this many multiply-adds one core finishes before the others wake.
constexpr size_t serialWork = size_t(1) << 17;

const KernelSet& kernelsFor(GemmIsa isa) {
    switch (isa) {
    case GemmIsa::AmxBf16:
        return gemm_detail::amxBf16Kernels();
    case GemmIsa::Avx512Bf16:
        return gemm_detail::avx512Bf16Kernels();
    case GemmIsa::Avx512:
        return gemm_detail::avx512Kernels();
    case GemmIsa::Avx2:
        return gemm_detail::avx2Kernels();
    case GemmIsa::Portable:
        break;
    }
    return gemm_detail::portableKernels();
}

bool cpuHas(GemmIsa isa) {
    __builtin_cpu_init();
    switch (isa) {
    case GemmIsa::AmxBf16:
        if (!cpuHas(GemmIsa::Avx512Bf16) || !cpuReportsAmxBf16()) {
            return false;
        }
        if (!amxUsable(AmxKind::Bf16)) {
            // The CPU has the tiles but this process may not use them (an older kernel, a refused request).
            std::fprintf(stderr, "Quillmic: AMX tiles unused, the next fastest products run instead: %s\n",
                         amxUnavailableReason(AmxKind::Bf16).c_str());
            return false;
        }
        return true;
    case GemmIsa::Avx512Bf16:
        return cpuHas(GemmIsa::Avx512) && cpuHasAvx512Bf16();
    case GemmIsa::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    case GemmIsa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c();
    case GemmIsa::Portable:
        return true;
    }
    return false;
}

float elementAt(DType dtype, const void* base, size_t index) {
    switch (dtype) {
    case DType::F16:
        return halfToFloat(static_cast<const uint16_t*>(base)[index]);
    case DType::BF16:
        return bf16ToFloat(static_cast<const uint16_t*>(base)[index]);
    default:
        return static_cast<const float*>(base)[index];
    }
}

// One worker's A block, packed [strip][kc][mr]; reused across calls.
std::vector<float>& packBuffer() {
    thread_local std::vector<float> buffer;
    return buffer;
}

// Rows four at a time through a 4 × 4 transpose: a plain strided copy is bound by its scattered stores and
// cost a quarter of the kernels' time when a tile reuses its A block over few columns.
void packA(const float* a, size_t lda, size_t rows, size_t kc, size_t mr, float* out) {
    const size_t strips = (rows + mr - 1) / mr;
    for (size_t s = 0; s < strips; ++s) {
        float* strip = out + s * kc * mr;
        const size_t live = std::min(mr, rows - s * mr);
        size_t r = 0;
#if defined(__SSE__)
        for (; r + 4 <= live; r += 4) {
            const float* src = a + (s * mr + r) * lda;
            size_t k = 0;
            for (; k + 4 <= kc; k += 4) {
                __m128 r0 = _mm_loadu_ps(src + k), r1 = _mm_loadu_ps(src + lda + k);
                __m128 r2 = _mm_loadu_ps(src + 2 * lda + k), r3 = _mm_loadu_ps(src + 3 * lda + k);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(strip + k * mr + r, r0);
                _mm_storeu_ps(strip + (k + 1) * mr + r, r1);
                _mm_storeu_ps(strip + (k + 2) * mr + r, r2);
                _mm_storeu_ps(strip + (k + 3) * mr + r, r3);
            }
            for (; k < kc; ++k) {
                for (size_t i = 0; i < 4; ++i) {
                    strip[k * mr + r + i] = src[i * lda + k];
                }
            }
        }
#endif
        for (; r < live; ++r) {
            const float* src = a + (s * mr + r) * lda;
            for (size_t k = 0; k < kc; ++k) {
                strip[k * mr + r] = src[k];
            }
        }
    }
}

// One worker's A block rounded to bfloat16 pairs, [strip][pairs][mr].
std::vector<uint32_t>& pairBuffer() {
    thread_local std::vector<uint32_t> buffer;
    return buffer;
}

// c[rows][columns) for rows ≤ mr · stripsPerBlock and a panel-aligned column range, on this thread.
void block(const KernelSet& ks, const float* a, size_t lda, size_t rows, const PackedMatrix& b, size_t colBegin,
           size_t colEnd, float* c, size_t ldc, const float* bias, bool accumulate, Epilogue epilogue) {
    const size_t mr = ks.mr, nr = b.panelWidth();
    const size_t k = b.rows();
    const size_t elem = dtypeSize(b.dtype());
    const auto* panels = static_cast<const uint8_t*>(b.data());
    const size_t strips = (rows + mr - 1) / mr;
    const bool pairs = b.precision() == GemmPrecision::Bf16;
    // One strip (a few decoded tokens) reuses no B slice across strips: read each panel once from start to
    // end, so a tile's weights stream in order instead of in as many interleaved streams as it has panels.
    const size_t step = strips == 1 ? std::max<size_t>(k, 1) : pairs ? kcPairBlock : kcBlock;
    const bool direct = b.dtype() == DType::F32 && ks.f32Direct && colEnd - colBegin <= directColumns;
    auto& buffer = packBuffer();
    auto& pairBlock = pairBuffer();
    if (pairs) {
        if (pairBlock.size() < strips * mr * ((step + 1) / 2)) {
            pairBlock.resize(strips * mr * ((step + 1) / 2));
        }
    } else if (!direct && buffer.size() < strips * mr * step) {
        buffer.resize(strips * mr * step);
    }
    float* ap = buffer.data();
    alignas(64) float edge[16 * 64];
    alignas(64) float edgeBias[64];
    for (size_t k0 = 0; k0 < k || k0 == 0; k0 += step) {
        const size_t kc = std::min(step, k - k0);
        const size_t kcPairs = (kc + 1) / 2;
        const bool first = k0 == 0;
        const bool add = accumulate || !first;
        if (pairs) {
            ks.packPairs(a + k0, lda, rows, kc, mr, pairBlock.data());
        } else if (!direct) {
            packA(a + k0, lda, rows, kc, mr, ap);
        }
        for (size_t col = colBegin; col < colEnd; col += nr) {
            const size_t panel = col / nr;
            // k0 is even whenever a product is cut along k, so a bfloat16 slice starts on a whole pair.
            const uint8_t* bp = panels + (panel * b.storedRows() + k0) * nr * elem;
            const size_t width = std::min(nr, b.columns() - col);
            const float* tileBias = first && bias ? bias + col : nullptr;
            if (width < nr && tileBias) {
                std::fill(edgeBias, edgeBias + nr, 0.0f);
                std::copy_n(tileBias, width, edgeBias);
                tileBias = edgeBias;
            }
            for (size_t s = 0; s < strips; ++s) {
                const size_t live = std::min(mr, rows - s * mr);
                const float* as = ap + s * kc * mr;
                float* ct = c + s * mr * ldc + col;
                float* target = ct;
                size_t ld = ldc;
                if (width < nr) {
                    target = edge;
                    ld = nr;
                    if (add) {
                        for (size_t i = 0; i < live; ++i) {
                            std::copy_n(ct + i * ldc, width, edge + i * nr);
                        }
                    }
                }
                if (pairs) {
                    ks.bf16Pairs(live, kcPairs, pairBlock.data() + s * kcPairs * mr,
                                 reinterpret_cast<const uint16_t*>(bp), target, ld, tileBias, add);
                } else {
                    switch (b.dtype()) {
                    case DType::F16:
                        ks.f16(live, kc, as, reinterpret_cast<const uint16_t*>(bp), target, ld, tileBias, add);
                        break;
                    case DType::BF16:
                        ks.bf16(live, kc, as, reinterpret_cast<const uint16_t*>(bp), target, ld, tileBias, add);
                        break;
                    default:
                        if (direct) {
                            ks.f32Direct(live, kc, a + s * mr * lda + k0, lda, reinterpret_cast<const float*>(bp),
                                         target, ld, tileBias, add);
                        } else {
                            ks.f32(live, kc, as, reinterpret_cast<const float*>(bp), target, ld, tileBias, add);
                        }
                        break;
                    }
                }
                if (width < nr) {
                    for (size_t i = 0; i < live; ++i) {
                        std::copy_n(edge + i * nr, width, ct + i * ldc);
                    }
                }
            }
        }
        if (k == 0) {
            break;
        }
    }
    if (epilogue == Epilogue::Gelu) {
        for (size_t i = 0; i < rows; ++i) {
            ks.gelu(c + i * ldc + colBegin, colEnd - colBegin);
        }
    }
}

// AMX: 32 × 32 blocks of c summed on the tiles, each B panel slice serving all of a block's strips from L2.
// The reduction is cut only past 8192 values: a cut stores and reloads the sums, and reduction blocks of 256–512
// (slices that would stay in L1) measured 15–25 % slower than none.
constexpr size_t tileRows = 32;
constexpr size_t tileStrips = 6;
constexpr size_t kcTileBlock = 8192;

std::vector<uint16_t>& tileBuffer() {
    thread_local std::vector<uint16_t> buffer;
    return buffer;
}

// A as float32 rows (a, lda), or already rounded to bfloat16 rows in the tiles' layout (rounded, ldr: whole tiles of
// rows and of the reduction, zero past them).
struct TileOperand {
    const float* a = nullptr;
    size_t lda = 0;
    const uint16_t* rounded = nullptr;
    size_t ldr = 0;
};

void tileBlock(const KernelSet& ks, TileOperand a, size_t rows, const PackedMatrix& b, size_t colBegin, size_t colEnd,
               float* c, size_t ldc, const float* bias, bool accumulate, Epilogue epilogue) {
    const size_t nr = b.panelWidth();
    const size_t k = b.rows(), stored = b.storedRows();
    const auto* panels = static_cast<const uint16_t*>(b.data());
    const size_t step = std::max<size_t>(std::min(stored, kcTileBlock), 1);
    auto& buffer = tileBuffer();
    if (const size_t need = (rows + tileRows - 1) / tileRows * tileRows * step; !a.rounded && buffer.size() < need) {
        buffer.resize(need);
    }
    for (size_t k0 = 0; k0 < stored || k0 == 0; k0 += step) {
        const size_t kc = std::min(step, stored - k0);
        const uint16_t* ak = a.rounded ? a.rounded + k0 : buffer.data();
        const size_t ldk = a.rounded ? a.ldr : kc;
        if (!a.rounded) {
            ks.packTileRows(a.a + k0, a.lda, rows, std::min(kc, k - k0), kc, buffer.data());
        }
        const bool first = k0 == 0;
        const bool add = accumulate || !first;
        for (size_t col = colBegin; col < colEnd; col += nr) {
            const uint16_t* bp = panels + (col / nr * stored + k0) * nr;
            const size_t width = std::min(nr, b.columns() - col);
            const float* tileBias = first && bias ? bias + col : nullptr;
            for (size_t r = 0; r < rows; r += tileRows) {
                ks.tileBlock(std::min(tileRows, rows - r), width, kc / gemm_detail::amxTileK, ak + r * ldk, ldk, bp,
                             c + r * ldc + col, ldc, tileBias, add);
            }
        }
        if (stored == 0) {
            break;
        }
    }
    if (epilogue == Epilogue::Gelu) {
        for (size_t i = 0; i < rows; ++i) {
            ks.gelu(c + i * ldc + colBegin, colEnd - colBegin);
        }
    }
}

bool onTiles(const KernelSet& ks, const PackedMatrix& b) {
    return ks.tileBlock && b.precision() == GemmPrecision::Bf16;
}

// Rows of c one task (or one serial block) covers.
size_t blockRows(const KernelSet& ks, const PackedMatrix& b) {
    return onTiles(ks, b) ? tileRows * tileStrips : ks.mr * stripsPerBlock;
}

void anyBlock(const KernelSet& ks, const float* a, size_t lda, size_t rows, const PackedMatrix& b, size_t colBegin,
              size_t colEnd, float* c, size_t ldc, const float* bias, bool accumulate, Epilogue epilogue,
              const uint16_t* rounded = nullptr, size_t ldr = 0) {
    if (onTiles(ks, b)) {
        tileBlock(ks, {a, lda, rounded, ldr}, rows, b, colBegin, colEnd, c, ldc, bias, accumulate, epilogue);
    } else {
        block(ks, a, lda, rows, b, colBegin, colEnd, c, ldc, bias, accumulate, epilogue);
    }
}

void rangeSerial(const KernelSet& ks, const float* a, size_t lda, size_t m, const PackedMatrix& b, size_t colBegin,
                 size_t colEnd, float* c, size_t ldc, const float* bias, bool accumulate, Epilogue epilogue) {
    // Column tiles outside the row blocks, so a block's rows of c stay in L2 across the kc steps.
    const size_t rowsPerBlock = blockRows(ks, b);
    const size_t width = std::max(b.panelWidth(), tileColumns / b.panelWidth() * b.panelWidth());
    for (size_t c0 = colBegin; c0 < colEnd; c0 += width) {
        const size_t c1 = std::min(colEnd, c0 + width);
        for (size_t r = 0; r < m; r += rowsPerBlock) {
            anyBlock(ks, a + r * lda, lda, std::min(rowsPerBlock, m - r), b, c0, c1, c + r * ldc, ldc, bias, accumulate,
                     epilogue);
        }
    }
}

void checkOperands(const PackedMatrix& b) {
    if (!b.empty() && !gemmPrecisionSupported(b.precision(), b.isa())) {
        throw std::invalid_argument("gemm: matrix packed for an instruction set this CPU lacks");
    }
}

} // namespace

namespace {

constexpr GemmIsa allIsas[] = {GemmIsa::Portable, GemmIsa::Avx2, GemmIsa::Avx512, GemmIsa::Avx512Bf16,
                               GemmIsa::AmxBf16};

// The instruction set QUILLMIC_GEMM_ISA names, if it names one.
std::optional<GemmIsa> forcedIsa() {
    if (const char* wanted = std::getenv("QUILLMIC_GEMM_ISA")) {
        for (GemmIsa isa : allIsas) {
            if (std::string_view(wanted) == gemmIsaName(isa)) {
                return isa;
            }
        }
    }
    return std::nullopt;
}

} // namespace

GemmIsa bestGemmIsa() {
    static const GemmIsa best = [] {
        GemmIsa isa = GemmIsa::Portable;
        for (GemmIsa candidate : allIsas) {
            if (gemmIsaSupported(candidate)) {
                isa = candidate;
            }
        }
        if (const auto wanted = forcedIsa(); wanted && *wanted < isa && gemmIsaSupported(*wanted)) {
            isa = *wanted;
        }
        return isa;
    }();
    return best;
}

const char* gemmIsaName(GemmIsa isa) {
    switch (isa) {
    case GemmIsa::AmxBf16:
        return "amx-bf16";
    case GemmIsa::Avx512Bf16:
        return "avx512-bf16";
    case GemmIsa::Avx512:
        return "avx512";
    case GemmIsa::Avx2:
        return "avx2";
    case GemmIsa::Portable:
        break;
    }
    return "portable";
}

bool gemmIsaSupported(GemmIsa isa) {
    static const bool amx = cpuHas(GemmIsa::AmxBf16);
    static const bool bf16 = cpuHas(GemmIsa::Avx512Bf16);
    static const bool avx512 = cpuHas(GemmIsa::Avx512);
    static const bool avx2 = cpuHas(GemmIsa::Avx2);
    return isa == GemmIsa::Portable || (isa == GemmIsa::Avx2 && avx2) || (isa == GemmIsa::Avx512 && avx512) ||
           (isa == GemmIsa::Avx512Bf16 && bf16) || (isa == GemmIsa::AmxBf16 && amx);
}

const char* gemmPrecisionName(GemmPrecision precision) {
    return precision == GemmPrecision::Bf16 ? "bf16" : "f32";
}

bool gemmPrecisionSupported(GemmPrecision precision, GemmIsa isa) {
    return gemmIsaSupported(isa) && (precision == GemmPrecision::F32 || kernelsFor(isa).bf16Pairs != nullptr);
}

const char* gemmPathName(GemmPath path) {
    return path.precision == GemmPrecision::F32 && path.isa >= GemmIsa::Avx512 ? gemmIsaName(GemmIsa::Avx512)
                                                                               : gemmIsaName(path.isa);
}

namespace {

// Each instruction set in the precision it is there for: float32 up to AVX-512, bfloat16 beyond.
GemmPrecision widestPrecision(GemmIsa isa) {
    return isa >= GemmIsa::Avx512Bf16 ? GemmPrecision::Bf16 : GemmPrecision::F32;
}

std::vector<GemmPath> windowCandidates() {
    std::vector<GemmPath> paths;
    for (GemmIsa isa : allIsas) {
        if (isa != GemmIsa::Portable && isa <= bestGemmIsa() && gemmIsaSupported(isa)) {
            paths.push_back({isa, widestPrecision(isa)});
        }
    }
    if (paths.empty()) {
        paths.push_back({GemmIsa::Portable, GemmPrecision::F32});
    }
    return paths;
}

// GFLOP/s of one core on a product shaped as the encoder's (its rows, a 1280-wide layer), best of a few
// repetitions after one that warms the caches.
double windowRate(GemmPath path) {
    constexpr size_t m = 192, k = 1280, n = 256;
    std::vector<float> a(m * k), w(n * k), c(m * n);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = float(int(i % 17) - 8) * 0.01f;
    }
    for (size_t i = 0; i < w.size(); ++i) {
        w[i] = float(int(i % 13) - 6) * 0.01f;
    }
    const auto b = PackedMatrix::fromRows(DType::F32, w.data(), n, k, 0, path.isa, path.precision);
    double best = 0;
    for (int round = 0; round < 6; ++round) {
        const auto start = std::chrono::steady_clock::now();
        gemmSerial(a.data(), k, m, b, c.data(), n);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round > 0) {
            best = std::max(best, 2.0 * m * n * k / seconds / 1e9);
        }
    }
    amxReleaseTiles();
    return best;
}

struct WindowChoice {
    std::vector<GemmPath> candidates;
    KernelChoiceResult result;
    GemmPath chosen;
};

const WindowChoice& windowChoice() {
    static const WindowChoice choice = [] {
        WindowChoice w;
        if (forcedIsa()) {
            w.chosen = {bestGemmIsa(), widestPrecision(bestGemmIsa())};
            w.candidates = {w.chosen};
            return w;
        }
        w.candidates = windowCandidates();
        std::vector<KernelCandidate> candidates;
        for (GemmPath path : w.candidates) {
            candidates.push_back({gemmPathName(path), [path] { return windowRate(path); }});
        }
        w.result = chooseFastestKernel("gemm.window", candidates);
        w.chosen = w.candidates.front();
        for (GemmPath path : w.candidates) {
            if (w.result.chosen == gemmPathName(path)) {
                w.chosen = path;
            }
        }
        return w;
    }();
    return choice;
}

} // namespace

GemmPath windowGemmPath() {
    return windowChoice().chosen;
}

GemmPath windowGemmPath(GemmPrecision precision) {
    const WindowChoice& w = windowChoice();
    if (w.chosen.precision == precision) {
        return w.chosen;
    }
    GemmPath best{GemmIsa::Portable, GemmPrecision::F32};
    double bestRate = -1;
    for (size_t i = 0; i < w.candidates.size(); ++i) {
        const double rate = i < w.result.measured.size() ? w.result.measured[i].rate : 0;
        if (w.candidates[i].precision == precision && rate > bestRate) {
            best = w.candidates[i];
            bestRate = rate;
        }
    }
    if (bestRate >= 0) {
        return best;
    }
    // Forced to the other precision: the widest instruction set that has this one.
    GemmIsa isa = bestGemmIsa();
    if (precision == GemmPrecision::F32) {
        return {isa, GemmPrecision::F32};
    }
    return {isa >= GemmIsa::Avx512Bf16 ? isa : GemmIsa::Avx512Bf16, precision};
}

KernelChoiceResult windowGemmChoice() {
    return windowChoice().result;
}

GemmPrecision fastestGemmPrecision() {
    return windowGemmPath().precision;
}

void PackedMatrix::Free::operator()(void* p) const {
    std::free(p);
}

void PackedMatrix::reserve(size_t bytes) {
    if (bytes <= capacity_ && storage_) {
        return;
    }
    // Weights of a large model take hundreds of thousands of 4 KB pages: in 2 MB pages, the load faults them in
    // 512 times less often and the products walk them with fewer TLB misses.
    // (Aligned to 2 MB but not rounded up to it, so the last page's rest stays with the allocator.)
    constexpr size_t hugePage = size_t(2) << 20;
    const bool huge = bytes >= hugePage;
    const size_t rounded = std::max<size_t>(64, (bytes + 63) / 64 * 64);
    void* p = nullptr;
    if (posix_memalign(&p, huge ? hugePage : 64, rounded) != 0) {
        throw std::bad_alloc();
    }
    if (huge) {
        madvise(p, (rounded + 4095) / 4096 * 4096, MADV_HUGEPAGE);
    }
    storage_.reset(p);
    capacity_ = rounded;
}

PackedMatrix PackedMatrix::fromRows(DType dtype, const void* data, size_t n, size_t k, size_t ld, GemmIsa isa,
                                    GemmPrecision precision) {
    PackedMatrix p;
    p.packRows(dtype, data, n, k, ld, isa, precision);
    return p;
}

PackedMatrix PackedMatrix::fromFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN,
                                      DType store, GemmIsa isa, GemmPrecision precision) {
    PackedMatrix p;
    p.packFloats(data, k, n, strideK, strideN, store, isa, precision);
    return p;
}

void PackedMatrix::setShape(DType dtype, size_t n, size_t k, GemmIsa isa, GemmPrecision precision) {
    if (!gemmIsaSupported(isa)) {
        throw std::invalid_argument(std::string("gemm: this CPU lacks ") + gemmIsaName(isa));
    }
    if (!gemmPrecisionSupported(precision, isa)) {
        throw std::invalid_argument(std::string("gemm: ") + gemmIsaName(isa) + " has no bfloat16 products");
    }
    dtype_ = precision == GemmPrecision::Bf16 ? DType::BF16 : dtype;
    isa_ = isa;
    precision_ = precision;
    nr_ = kernelsFor(isa).nr;
    rowAlign_ = precision == GemmPrecision::Bf16 ? kernelsFor(isa).pairAlign : 1;
    n_ = n;
    k_ = k;
    reserve(byteSize());
}

template <typename Value> void PackedMatrix::packPairs(const Value& value) {
    const size_t pairs = storedRows() / 2;
    auto* out = static_cast<uint16_t*>(storage_.get());
    for (size_t p = 0; p < panels(); ++p) {
        const size_t width = std::min(nr_, n_ - p * nr_);
        for (size_t q = 0; q < pairs; ++q) {
            uint16_t* d = out + (p * pairs + q) * nr_ * 2;
            const size_t kk = 2 * q;
            for (size_t j = 0; j < nr_; ++j) {
                const bool live = j < width;
                d[2 * j] = live && kk < k_ ? value(kk, p * nr_ + j) : uint16_t(0);
                d[2 * j + 1] = live && kk + 1 < k_ ? value(kk + 1, p * nr_ + j) : uint16_t(0);
            }
        }
    }
}

namespace {

// float16 bits → the nearest bfloat16, for weights converted at load (a table: the conversion runs over
// every encoder weight).
const uint16_t* halfToBf16Table() {
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(65536);
        for (uint32_t h = 0; h < t.size(); ++h) {
            t[h] = floatToBf16(halfToFloat(uint16_t(h)));
        }
        return t;
    }();
    return table.data();
}

} // namespace

void PackedMatrix::packRows(DType dtype, const void* data, size_t n, size_t k, size_t ld, GemmIsa isa,
                            GemmPrecision precision) {
    if (ld == 0) {
        ld = k;
    }
    const auto& ks = kernelsFor(isa);
    if (dtype == DType::F32 && precision == GemmPrecision::Bf16 && ks.packPairs) {
        // A panel of bfloat16 pairs is laid out as a strip of A rounded to pairs, nr rows high: the kernels' own
        // vectorised rounding packs it (the attention's keys, a head at a time, every layer of every window).
        setShape(dtype, n, k, isa, precision);
        auto* out = static_cast<uint32_t*>(storage_.get());
        const size_t pairs = storedRows() / 2, live = (k + 1) / 2;
        if (pairs == live) {
            ks.packPairs(static_cast<const float*>(data), ld, n, k, nr_, out);
        } else {
            // Panels stored deeper than the reduction (whole AMX tiles): one strip at a time, zeros below.
            for (size_t p = 0; p < panels(); ++p) {
                uint32_t* panel = out + p * pairs * nr_;
                ks.packPairs(static_cast<const float*>(data) + p * nr_ * ld, ld, std::min(nr_, n - p * nr_), k, nr_,
                             panel);
                std::fill(panel + live * nr_, panel + pairs * nr_, 0u);
            }
        }
        if (const size_t width = n % nr_; width != 0) {
            uint32_t* last = out + (panels() - 1) * pairs * nr_;
            for (size_t q = 0; q < pairs; ++q) {
                std::fill(last + q * nr_ + width, last + (q + 1) * nr_, 0u);
            }
        }
        return;
    }
    const size_t rowBytes = ld * dtypeSize(dtype);
    packRowsAt(
        dtype, [&](size_t j) { return static_cast<const uint8_t*>(data) + j * rowBytes; }, n, k, isa, precision);
}

PackedMatrix PackedMatrix::fromRowBlocks(DType dtype, const std::vector<const void*>& blocks, size_t rowsPerBlock,
                                         size_t k, GemmIsa isa, GemmPrecision precision) {
    const size_t rowBytes = k * dtypeSize(dtype);
    PackedMatrix p;
    p.packRowsAt(
        dtype,
        [&](size_t j) { return static_cast<const uint8_t*>(blocks[j / rowsPerBlock]) + j % rowsPerBlock * rowBytes; },
        blocks.size() * rowsPerBlock, k, isa, precision);
    return p;
}

template <typename RowAt>
void PackedMatrix::packRowsAt(DType dtype, const RowAt& rowAt, size_t n, size_t k, GemmIsa isa,
                              GemmPrecision precision) {
    if (dtype != DType::F32 && dtype != DType::F16 && dtype != DType::BF16) {
        throw std::invalid_argument(std::string("gemm: weights of type ") + dtypeName(dtype) +
                                    " cannot be packed (F32, F16 or BF16 only)");
    }
    setShape(dtype, n, k, isa, precision);
    if (precision == GemmPrecision::Bf16) {
        if (dtype == DType::F16) {
            const uint16_t* table = halfToBf16Table();
            pairsFromRows<uint16_t>(rowAt, [table](uint16_t v) { return table[v]; });
        } else if (dtype == DType::BF16) {
            pairsFromRows<uint16_t>(rowAt, [](uint16_t v) { return v; });
        } else {
            pairsFromRows<float>(rowAt, [](float v) { return floatToBf16(v); });
        }
        return;
    }
    if (dtypeSize(dtype) == 2) {
        transposeIntoPanels(rowAt, static_cast<uint16_t*>(storage_.get()));
    } else {
        transposeIntoPanels(rowAt, static_cast<float*>(storage_.get()));
    }
}

// Each panel's rows looked up once: the bfloat16 pairs of a panel read its nr rows side by side.
template <typename T, typename RowAt, typename Convert>
void PackedMatrix::pairsFromRows(const RowAt& rowAt, const Convert& convert) {
    constexpr size_t maxNr = 64;
    if (nr_ > maxNr) {
        throw std::logic_error("gemm: panels wider than the bfloat16 packer handles");
    }
    const size_t pairs = storedRows() / 2;
    auto* out = static_cast<uint16_t*>(storage_.get());
    const T* rows[maxNr];
    for (size_t p = 0; p < panels(); ++p) {
        const size_t width = std::min(nr_, n_ - p * nr_);
        for (size_t j = 0; j < width; ++j) {
            rows[j] = reinterpret_cast<const T*>(rowAt(p * nr_ + j));
        }
        uint16_t* panel = out + p * pairs * nr_ * 2;
        const size_t whole = k_ / 2;
        if (width < nr_) {
            std::fill(panel, panel + pairs * nr_ * 2, uint16_t(0));
        } else {
            std::fill(panel + whole * nr_ * 2, panel + pairs * nr_ * 2, uint16_t(0));
        }
        for (size_t q = 0; q < whole; ++q) {
            uint16_t* d = panel + q * nr_ * 2;
            for (size_t j = 0; j < width; ++j) {
                d[2 * j] = convert(rows[j][2 * q]);
                d[2 * j + 1] = convert(rows[j][2 * q + 1]);
            }
        }
        if (k_ % 2 != 0) {
            uint16_t* d = panel + whole * nr_ * 2;
            for (size_t j = 0; j < width; ++j) {
                d[2 * j] = convert(rows[j][k_ - 1]);
                d[2 * j + 1] = 0;
            }
        }
    }
}

// Rows [n][ld] into panels [k][nr], a slice of the reduction at a time so that the panel rows being written
// stay in L1 (a whole panel is as tall as the reduction: written column by column, each store missed).
template <typename RowAt, typename T> void PackedMatrix::transposeIntoPanels(const RowAt& rowAt, T* out) {
    constexpr size_t slice = 64;
    for (size_t p = 0; p < panels(); ++p) {
        T* panel = out + p * k_ * nr_;
        const size_t width = std::min(nr_, n_ - p * nr_);
        for (size_t k0 = 0; k0 < k_; k0 += slice) {
            const size_t k1 = std::min(k_, k0 + slice);
            for (size_t j = 0; j < nr_; ++j) {
                if (j >= width) {
                    for (size_t kk = k0; kk < k1; ++kk) {
                        panel[kk * nr_ + j] = T(0);
                    }
                    continue;
                }
                const T* src = reinterpret_cast<const T*>(rowAt(p * nr_ + j));
                for (size_t kk = k0; kk < k1; ++kk) {
                    panel[kk * nr_ + j] = src[kk];
                }
            }
        }
    }
}

void PackedMatrix::packFloats(const float* data, size_t k, size_t n, size_t strideK, size_t strideN, DType store,
                              GemmIsa isa, GemmPrecision precision) {
    if (store != DType::F32 && store != DType::F16 && store != DType::BF16) {
        throw std::invalid_argument(std::string("gemm: cannot store a packed matrix as ") + dtypeName(store));
    }
    setShape(store, n, k, isa, precision);
    if (precision == GemmPrecision::Bf16 && strideN == 1 && kernelsFor(isa).packRowPairs && nr_ % 16 == 0) {
        // Columns side by side (the attention's values, a head at a time, every layer of every window).
        kernelsFor(isa).packRowPairs(data, k, n, strideK, nr_, storedRows() / 2,
                                     static_cast<uint16_t*>(storage_.get()));
        return;
    }
    if (precision == GemmPrecision::Bf16) {
        packPairs([&](size_t kk, size_t j) { return floatToBf16(data[kk * strideK + j * strideN]); });
        return;
    }
    for (size_t p = 0; p < panels(); ++p) {
        const size_t col = p * nr_;
        const size_t width = std::min(nr_, n - col);
        const size_t base = p * k * nr_;
        for (size_t kk = 0; kk < k; ++kk) {
            const float* src = data + kk * strideK + col * strideN;
            const size_t at = base + kk * nr_;
            if (store == DType::F32) {
                float* d = static_cast<float*>(storage_.get()) + at;
                for (size_t j = 0; j < nr_; ++j) {
                    d[j] = j < width ? src[j * strideN] : 0.0f;
                }
            } else {
                uint16_t* d = static_cast<uint16_t*>(storage_.get()) + at;
                for (size_t j = 0; j < nr_; ++j) {
                    const float v = j < width ? src[j * strideN] : 0.0f;
                    d[j] = store == DType::F16 ? floatToHalf(v) : floatToBf16(v);
                }
            }
        }
    }
}

void PackedMatrix::column(size_t column, float* out) const {
    if (column >= n_) {
        throw std::out_of_range("PackedMatrix::column outside the matrix");
    }
    const size_t panel = column / nr_, j = column % nr_;
    if (precision_ == GemmPrecision::Bf16) {
        const auto* pairs = static_cast<const uint16_t*>(storage_.get()) + panel * storedRows() * nr_;
        for (size_t kk = 0; kk < k_; ++kk) {
            out[kk] = bf16ToFloat(pairs[(kk / 2 * nr_ + j) * 2 + kk % 2]);
        }
        return;
    }
    const size_t base = panel * k_ * nr_ + j;
    for (size_t kk = 0; kk < k_; ++kk) {
        out[kk] = elementAt(dtype_, storage_.get(), base + kk * nr_);
    }
}

size_t columnSplit(const PackedMatrix& b, size_t part, size_t parts) {
    const size_t panels = (b.columns() + b.panelWidth() - 1) / b.panelWidth();
    return std::min(b.columns(), panels * part / parts * b.panelWidth());
}

void gemmColumns(const float* a, size_t lda, size_t m, const PackedMatrix& b, size_t columnBegin, size_t columnEnd,
                 float* c, size_t ldc, const float* bias, bool accumulate, Epilogue epilogue) {
    checkOperands(b);
    if (m == 0 || columnBegin >= columnEnd) {
        return;
    }
    if (columnBegin % b.panelWidth() != 0) {
        throw std::invalid_argument("gemmColumns: range must start on a panel edge");
    }
    rangeSerial(kernelsFor(b.isa()), a, lda, m, b, columnBegin, std::min(columnEnd, b.columns()), c, ldc, bias,
                accumulate, epilogue);
}

void gemmSerial(const float* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc, const float* bias,
                bool accumulate, Epilogue epilogue) {
    gemmColumns(a, lda, m, b, 0, b.columns(), c, ldc, bias, accumulate, epilogue);
}

bool gemmOnTiles(const PackedMatrix& b) {
    return !b.empty() && onTiles(kernelsFor(b.isa()), b);
}

void gemmRoundedSerial(const uint16_t* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc) {
    if (!gemmOnTiles(b) || lda < b.storedRows() || lda % gemm_detail::amxTileK != 0) {
        throw std::invalid_argument("gemmRoundedSerial: needs a matrix packed for AMX tiles and whole tile rows");
    }
    const KernelSet& ks = kernelsFor(b.isa());
    const size_t rowsPerBlock = blockRows(ks, b);
    for (size_t r = 0; r < m; r += rowsPerBlock) {
        tileBlock(ks, {nullptr, 0, a + r * lda, lda}, std::min(rowsPerBlock, m - r), b, 0, b.columns(), c + r * ldc,
                  ldc, nullptr, false, Epilogue::None);
    }
}

void gemm(ThreadPool& pool, const float* a, size_t lda, size_t m, const PackedMatrix& b, float* c, size_t ldc,
          const float* bias, bool accumulate, Epilogue epilogue) {
    checkOperands(b);
    const size_t n = b.columns();
    if (m == 0 || n == 0) {
        return;
    }
    const KernelSet& ks = kernelsFor(b.isa());
    const unsigned threads = pool.size();
    if (threads == 1 || m * n * std::max<size_t>(b.rows(), 1) < serialWork) {
        rangeSerial(ks, a, lda, m, b, 0, n, c, ldc, bias, accumulate, epilogue);
        return;
    }
    const size_t nr = b.panelWidth();
    const size_t panels = (n + nr - 1) / nr;
    const size_t rowsPerTile = blockRows(ks, b);
    const size_t rowTiles = (m + rowsPerTile - 1) / rowsPerTile;
    // Column tiles of equal width, as wide as the cache allows; narrower when there would be too few tiles
    // for every thread to get several pieces (to balance a busy machine).
    size_t columnTiles = (panels * nr + tileColumns - 1) / tileColumns;
    const size_t wanted = size_t(threads) * 4;
    if (rowTiles * columnTiles < wanted) {
        columnTiles = std::min(panels, (wanted + rowTiles - 1) / rowTiles);
    }
    const size_t panelsPerTile = (panels + columnTiles - 1) / columnTiles;
    columnTiles = (panels + panelsPerTile - 1) / panelsPerTile;
    const size_t tiles = rowTiles * columnTiles;
    // On the tiles, A rounded to bfloat16 once for all column tiles rather than once in each.
    const uint16_t* rounded = nullptr;
    const size_t ldr = b.storedRows();
    if (onTiles(ks, b) && columnTiles > 1) {
        thread_local std::vector<uint16_t> buffer;
        const size_t groups = (m + tileRows - 1) / tileRows;
        if (buffer.size() < groups * tileRows * ldr) {
            buffer.resize(groups * tileRows * ldr);
        }
        // The calling thread's buffer, written by the workers (a thread_local named inside the lambda is theirs).
        uint16_t* out = buffer.data();
        pool.parallelFor(groups, [&](size_t begin, size_t end) {
            const size_t r0 = begin * tileRows;
            ks.packTileRows(a + r0 * lda, lda, std::min(m, end * tileRows) - r0, b.rows(), ldr, out + r0 * ldr);
        });
        rounded = out;
    }
    std::atomic<size_t> next{0};
    pool.parallelFor(std::min<size_t>(threads, tiles), [&](size_t, size_t) {
        for (size_t t = next.fetch_add(1, std::memory_order_relaxed); t < tiles;
             t = next.fetch_add(1, std::memory_order_relaxed)) {
            // Neighbouring tiles share a column block, so threads running at once read the same weights.
            const size_t rt = t % rowTiles, ct = t / rowTiles;
            const size_t r0 = rt * rowsPerTile;
            const size_t c0 = ct * panelsPerTile * nr;
            const size_t c1 = std::min(n, c0 + panelsPerTile * nr);
            anyBlock(ks, a + r0 * lda, lda, std::min(rowsPerTile, m - r0), b, c0, c1, c + r0 * ldc, ldc, bias,
                     accumulate, epilogue, rounded ? rounded + r0 * ldr : nullptr, ldr);
        }
        // The tile state need not be saved while the thread waits for the next product.
        if (onTiles(ks, b)) {
            amxReleaseTiles();
        }
    });
}

namespace vec {

void softmax(float* x, size_t n, float scale) {
    if (n > 0) {
        kernelsFor(bestGemmIsa()).softmax(x, n, scale);
    }
}

void softmaxRounded(float* x, size_t n, float scale, uint16_t* out, size_t padded) {
    const auto& ks = kernelsFor(bestGemmIsa());
    if (!ks.softmaxBf16) {
        throw std::invalid_argument("softmaxRounded: this CPU has no bfloat16 conversions");
    }
    ks.softmaxBf16(x, n, scale, out, padded);
}

void gelu(float* x, size_t n) {
    kernelsFor(bestGemmIsa()).gelu(x, n);
}

float logSumExp(const float* x, size_t n) {
    return n > 0 ? kernelsFor(bestGemmIsa()).logSumExp(x, n) : -INFINITY;
}

void layerNorm(const float* x, size_t n, const float* weight, const float* bias, float eps, float* out) {
    if (n > 0) {
        kernelsFor(bestGemmIsa()).layerNorm(x, n, weight, bias, eps, out);
    }
}

} // namespace vec

} // namespace qm
