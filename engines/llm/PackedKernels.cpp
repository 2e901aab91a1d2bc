#include "llm/PackedKernels.h"

#include "common/Amx.h"
#include "common/KernelChoice.h"
#include "llm/PackedKernelsAmx.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::llm::packed {

namespace {

constexpr int levels = QuantizedActivations::levels;

// Panels per block of a prompt's product: about 128 KB of weights, which stay in the core's L2 cache while every
// tile of tokens passes over them.
int64_t panelsPerBlock(const PackedMatrix& w, int64_t budget) {
    return std::max<int64_t>(1, budget / std::max<int64_t>(1, w.groups() * w.bytesPerGroup()));
}

inline int32_t load32(const int8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// GCC 12's AVX-512 headers start shifts and conversions from an "undefined" register and then warn about it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512 {
#define QM_TARGET __attribute__((target("avx512f,avx512vnni")))
using V = __m512i;
using F = __m512;
constexpr int kLanes = 16;
constexpr int kMaxTokens = 4;
constexpr bool kNarrowDot = false;
QM_TARGET inline V vset1(int32_t v) {
    return _mm512_set1_epi32(v);
}
QM_TARGET inline V vzero() {
    return _mm512_setzero_si512();
}
QM_TARGET inline V vload(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}
QM_TARGET inline V vand(V a, V b) {
    return _mm512_and_si512(a, b);
}
QM_TARGET inline V vsrl4(V a) {
    return _mm512_srli_epi32(a, 4);
}
// Only vpmaddubsw's 8-bit codes need it.
[[maybe_unused]] QM_TARGET inline V vsll4(V a) {
    return _mm512_slli_epi32(a, 4);
}
QM_TARGET inline V vsll8(V a) {
    return _mm512_slli_epi32(a, 8);
}
QM_TARGET inline V vadd(V a, V b) {
    return _mm512_add_epi32(a, b);
}
QM_TARGET inline V vbroadcast(const int8_t* p) {
    return _mm512_set1_epi32(load32(p));
}
QM_TARGET inline V vdot(V acc, V u8, V s8) {
    return _mm512_dpbusd_epi32(acc, u8, s8);
}
// The four activation bytes broadcast from memory by the product itself ({1to16}): no separate broadcast.
QM_TARGET inline V vdotBroadcast(V acc, V u8, const int8_t* s8) {
    __asm__("vpdpbusd %2%{1to16%}, %1, %0" : "+v"(acc) : "v"(u8), "m"(*reinterpret_cast<const int8_t(*)[4]>(s8)));
    return acc;
}
QM_TARGET inline F fzero() {
    return _mm512_setzero_ps();
}
QM_TARGET inline F fload(const float* p) {
    return _mm512_loadu_ps(p);
}
QM_TARGET inline F fset1(float v) {
    return _mm512_set1_ps(v);
}
QM_TARGET inline F fmul(F a, F b) {
    return _mm512_mul_ps(a, b);
}
QM_TARGET inline F ffma(F a, F b, F c) {
    return _mm512_fmadd_ps(a, b, c);
}
QM_TARGET inline F fconvert(V a) {
    return _mm512_cvtepi32_ps(a);
}
QM_TARGET inline void fstore(float* p, F v) {
    _mm512_storeu_ps(p, v);
}
#include "llm/PackedPanelKernel.inc"
#undef QM_TARGET
} // namespace avx512
#pragma GCC diagnostic pop

// The 256-bit sets have sixteen registers: one token per pass keeps every accumulator in one.
#define QM_YMM_COMMON                                                                                                  \
    using V = __m256i;                                                                                                 \
    using F = __m256;                                                                                                  \
    constexpr int kLanes = 8;                                                                                          \
    constexpr int kMaxTokens = 1;                                                                                      \
    QM_TARGET inline V vset1(int32_t v) {                                                                              \
        return _mm256_set1_epi32(v);                                                                                   \
    }                                                                                                                  \
    QM_TARGET inline V vzero() {                                                                                       \
        return _mm256_setzero_si256();                                                                                 \
    }                                                                                                                  \
    QM_TARGET inline V vload(const uint8_t* p) {                                                                       \
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));                                                \
    }                                                                                                                  \
    QM_TARGET inline V vand(V a, V b) {                                                                                \
        return _mm256_and_si256(a, b);                                                                                 \
    }                                                                                                                  \
    QM_TARGET inline V vsrl4(V a) {                                                                                    \
        return _mm256_srli_epi32(a, 4);                                                                                \
    }                                                                                                                  \
    [[maybe_unused]] QM_TARGET inline V vsll4(V a) {                                                                   \
        return _mm256_slli_epi32(a, 4);                                                                                \
    }                                                                                                                  \
    QM_TARGET inline V vsll8(V a) {                                                                                    \
        return _mm256_slli_epi32(a, 8);                                                                                \
    }                                                                                                                  \
    QM_TARGET inline V vadd(V a, V b) {                                                                                \
        return _mm256_add_epi32(a, b);                                                                                 \
    }                                                                                                                  \
    QM_TARGET inline V vbroadcast(const int8_t* p) {                                                                   \
        return _mm256_set1_epi32(load32(p));                                                                           \
    }                                                                                                                  \
    QM_TARGET inline F fzero() {                                                                                       \
        return _mm256_setzero_ps();                                                                                    \
    }                                                                                                                  \
    QM_TARGET inline F fload(const float* p) {                                                                         \
        return _mm256_loadu_ps(p);                                                                                     \
    }                                                                                                                  \
    QM_TARGET inline F fset1(float v) {                                                                                \
        return _mm256_set1_ps(v);                                                                                      \
    }                                                                                                                  \
    QM_TARGET inline F fmul(F a, F b) {                                                                                \
        return _mm256_mul_ps(a, b);                                                                                    \
    }                                                                                                                  \
    QM_TARGET inline F ffma(F a, F b, F c) {                                                                           \
        return _mm256_fmadd_ps(a, b, c);                                                                               \
    }                                                                                                                  \
    QM_TARGET inline F fconvert(V a) {                                                                                 \
        return _mm256_cvtepi32_ps(a);                                                                                  \
    }                                                                                                                  \
    QM_TARGET inline void fstore(float* p, F v) {                                                                      \
        _mm256_storeu_ps(p, v);                                                                                        \
    }

namespace avxvnni {
#define QM_TARGET __attribute__((target("avx2,fma,avxvnni")))
QM_YMM_COMMON
constexpr bool kNarrowDot = false;
QM_TARGET inline V vdot(V acc, V u8, V s8) {
    return _mm256_dpbusd_avx_epi32(acc, u8, s8);
}
QM_TARGET inline V vdotBroadcast(V acc, V u8, const int8_t* s8) {
    return vdot(acc, u8, vbroadcast(s8));
}
#include "llm/PackedPanelKernel.inc"
#undef QM_TARGET
} // namespace avxvnni

namespace avx2 {
#define QM_TARGET __attribute__((target("avx2,fma")))
QM_YMM_COMMON
constexpr bool kNarrowDot = true;
// Codes below 16 times bytes within ±128 keep vpmaddubsw's pair sums far from saturating.
QM_TARGET inline V vdot(V acc, V u8, V s8) {
    const V pairs = _mm256_maddubs_epi16(u8, s8);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}
QM_TARGET inline V vdotBroadcast(V acc, V u8, const int8_t* s8) {
    return vdot(acc, u8, vbroadcast(s8));
}
#include "llm/PackedPanelKernel.inc"
#undef QM_TARGET
} // namespace avx2

#undef QM_YMM_COMMON

void tileScalar(const PackedMatrix& w, int64_t p, const QuantizedActivations& a, int64_t t0, int count, float* out) {
    const uint8_t* panel = w.panel(p);
    const int gs = w.groupSize();
    const int64_t groups = w.groups();
    const int perChunk = w.bits() == 4 ? 8 : 4;
    const int64_t codeBytes = w.codeBytesPerGroup();
    for (int t = 0; t < count; ++t) {
        const float* blockScales = a.scales.data() + (t0 + t) * groups;
        const float* sums = a.sums.data() + (t0 + t) * groups;
        for (int lane = 0; lane < PackedMatrix::panelRows; ++lane) {
            float y = 0.0f;
            for (int64_t g = 0; g < groups; ++g) {
                const uint8_t* group = panel + g * w.bytesPerGroup();
                int32_t acc[levels] = {};
                for (int c = 0; c < gs / perChunk; ++c) {
                    const uint8_t* b = group + int64_t{c} * PackedMatrix::chunkBytes + lane * 4;
                    const int64_t k = g * gs + int64_t{c} * perChunk;
                    for (int level = 0; level < levels; ++level) {
                        for (int j = 0; j < 4; ++j) {
                            acc[level] += w.bits() == 4 ? (b[j] & 15) * a.code(t0 + t, k + j, level) +
                                                              (b[j] >> 4) * a.code(t0 + t, k + 4 + j, level)
                                                        : b[j] * a.code(t0 + t, k + j, level);
                        }
                    }
                }
                float scale;
                float bias;
                std::memcpy(&scale, group + codeBytes + lane * sizeof(float), sizeof(float));
                std::memcpy(&bias, group + codeBytes + (PackedMatrix::panelRows + lane) * sizeof(float), sizeof(float));
                const float sum = float(acc[0] * 256 + acc[1]) * 256.0f + float(acc[2]);
                y += sum * (scale * blockScales[g]) + bias * sums[g];
            }
            out[t * PackedMatrix::panelRows + lane] = y;
        }
    }
}

void tilePairScalar(const PackedMatrix& w, int64_t p, const QuantizedActivations& a, int64_t t0, int count, float* out0,
                    float* out1) {
    tileScalar(w, p, a, t0, count, out0);
    tileScalar(w, p + 1, a, t0, count, out1);
}

// One instruction set's kernels: a panel, and two neighbouring panels at once.
struct Tiles {
    void (*one)(const PackedMatrix&, int64_t, const QuantizedActivations&, int64_t, int, float*);
    void (*pair)(const PackedMatrix&, int64_t, const QuantizedActivations&, int64_t, int, float*, float*);
};

Tiles tilesFor(Isa isa) {
    switch (isa) {
    case Isa::Avx512Vnni:
        return {avx512::tile, avx512::tilePair<>};
    case Isa::AvxVnni:
        return {avxvnni::tile, avxvnni::tilePair<>};
    case Isa::Avx2:
        return {avx2::tile, avx2::tilePair<>};
    case Isa::AmxInt8:
    case Isa::Scalar:
        break;
    }
    return {tileScalar, tilePairScalar};
}

} // namespace

// AVX-VNNI is read from CPUID leaf 7, subleaf 1: not every compiler's __builtin_cpu_supports knows it.
static bool cpuHasAvxVnni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 4)) != 0;
}

std::vector<Isa> availableIsas() {
    static const std::vector<Isa> isas = [] {
        std::vector<Isa> all{Isa::Scalar};
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
            all.push_back(Isa::Avx2);
            if (cpuHasAvxVnni()) {
                all.push_back(Isa::AvxVnni);
            }
        }
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vnni")) {
            all.push_back(Isa::Avx512Vnni);
            // The tile kernel's float steps and nibble unpacking are AVX-512 (BW for the byte shifts).
            if (__builtin_cpu_supports("avx512bw") && amxUsable(AmxKind::Int8)) {
                all.push_back(Isa::AmxInt8);
            }
        }
        return all;
    }();
    return isas;
}

const char* isaName(Isa isa) {
    switch (isa) {
    case Isa::AmxInt8:
        return "amx-int8";
    case Isa::Avx512Vnni:
        return "avx512vnni";
    case Isa::AvxVnni:
        return "avxvnni";
    case Isa::Avx2:
        return "avx2";
    case Isa::Scalar:
        break;
    }
    return "scalar";
}

QuantizedActivations::Layout layoutFor(Isa isa) {
    return isa == Isa::AmxInt8 ? QuantizedActivations::Layout::Rows : QuantizedActivations::Layout::Packs;
}

namespace {

bool available(Isa isa) {
    const std::vector<Isa>& all = availableIsas();
    return std::find(all.begin(), all.end(), isa) != all.end();
}

// QUILLMIC_LLM_ISA, where it names a set this process runs.
std::optional<Isa> forcedIsa() {
    static const std::optional<Isa> forced = []() -> std::optional<Isa> {
        const char* wanted = std::getenv("QUILLMIC_LLM_ISA");
        if (!wanted || !*wanted) {
            return std::nullopt;
        }
        for (const Isa isa : {Isa::Scalar, Isa::Avx2, Isa::AvxVnni, Isa::Avx512Vnni, Isa::AmxInt8}) {
            if (std::strcmp(wanted, isaName(isa)) == 0 && available(isa)) {
                return isa;
            }
        }
        std::fprintf(stderr, "QUILLMIC_LLM_ISA=%s: not an instruction set this CPU runs; left to the measured choice\n",
                     wanted);
        return std::nullopt;
    }();
    return forced;
}

uint32_t nextPseudoRandom(uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 32);
}

// Multiply-adds per second of one thread on a prompt's product of about a layer's shape (a few panels of rows over
// a hidden state's worth of inputs, a tile's worth of tokens several times over): the best of runs over some
// milliseconds, so that another program's burst on this core weighs little.
double measureRate(Isa isa) {
    constexpr int64_t rows = 256;
    constexpr int64_t cols = 1536;
    constexpr int64_t tokens = 64;
    constexpr int groupSize = 64;
    uint64_t state = 0x9e3779b97f4a7c15ull;
    std::vector<uint32_t> words(size_t(rows * cols / 8));
    for (uint32_t& word : words) {
        word = nextPseudoRandom(state);
    }
    std::vector<float> scales(size_t(rows * cols / groupSize), 0.01f);
    std::vector<float> biases(scales.size(), -0.075f);
    ThreadPool one(1);
    const QuantizedMatrix q =
        QuantizedMatrix::own(std::move(words), std::move(scales), std::move(biases), rows, cols, 4, groupSize);
    const PackedMatrix w = PackedMatrix::pack({&q}, one);
    std::vector<float> x(size_t(tokens * cols));
    for (float& v : x) {
        v = float(int32_t(nextPseudoRandom(state) % 2001) - 1000) / 1000.0f;
    }
    QuantizedActivations a;
    a.quantize(x.data(), tokens, cols, groupSize, one, layoutFor(isa));
    std::vector<float> y(size_t(tokens * rows));
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double best = 1e9;
    do {
        const auto t0 = Clock::now();
        multiply(w, a, y.data(), one, isa);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    } while (Clock::now() - start < std::chrono::milliseconds(isa == Isa::Scalar ? 20 : 5));
    return double(rows * cols * tokens) / best;
}

struct PrefillChoice {
    Isa isa = Isa::Scalar;
    std::vector<IsaRate> rates;
};

const PrefillChoice& prefillChoice() {
    static const PrefillChoice choice = [] {
        PrefillChoice c;
        if (const std::optional<Isa> forced = forcedIsa()) {
            c.isa = *forced;
            return c;
        }
        std::vector<KernelCandidate> candidates;
        for (const Isa isa : availableIsas()) {
            candidates.push_back({isaName(isa), [isa] { return measureRate(isa); }});
        }
        const KernelChoiceResult r = chooseFastestKernel("llm.prefill", candidates);
        for (size_t i = 0; i < candidates.size(); ++i) {
            const Isa isa = availableIsas()[i];
            c.rates.push_back({isa, r.measured[i].rate});
            if (r.chosen == candidates[i].name) {
                c.isa = isa;
            }
        }
        return c;
    }();
    return choice;
}

} // namespace

Isa decodeIsa() {
    static const Isa isa = [] {
        if (const std::optional<Isa> forced = forcedIsa()) {
            return *forced;
        }
        const std::vector<Isa>& all = availableIsas();
        return all.back() == Isa::AmxInt8 ? all[all.size() - 2] : all.back();
    }();
    return isa;
}

Isa prefillIsa() {
    // The one log line of the choice, the first time a prompt needs it.
    static const bool logged = [] {
        std::fprintf(stderr, "Language-model kernels: %s\n", choiceSummary().c_str());
        return true;
    }();
    (void)logged;
    return prefillChoice().isa;
}

std::vector<IsaRate> prefillRates() {
    return prefillChoice().rates;
}

std::string choiceSummary() {
    std::string s = std::string("prompt products ") + isaName(prefillChoice().isa);
    if (forcedIsa()) {
        s += " (QUILLMIC_LLM_ISA)";
    } else {
        s += " (measured on one core, G multiply-adds/s:";
        for (const IsaRate& r : prefillRates()) {
            char rate[64];
            std::snprintf(rate, sizeof rate, " %s %.1f", isaName(r.isa), r.rate / 1e9);
            s += rate;
        }
        s += ")";
    }
    s += std::string(", decoding ") + isaName(decodeIsa());
    if (const std::string amx = amxUnavailableReason(AmxKind::Int8); !amx.empty()) {
        s += "; no AMX int8 tiles: " + amx;
    }
    return s;
}

Isa isaFor(int64_t tokens) {
    return tokens > 1 ? prefillIsa() : decodeIsa();
}

// Runs task(i) for every i in [0, count) on the pool's threads. The pool starts each thread on a contiguous run
// of the tasks, in order, so it streams through memory and keeps what it reads in its caches, and a thread that is
// done takes the rest of the others' runs, so one the machine holds back delays little.
template <typename Task> void forEachTask(ThreadPool& pool, int64_t count, const Task& task) {
    pool.parallelFor(size_t(count), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            task(int64_t(i));
        }
    });
}

void multiply(const PackedMatrix& w, const QuantizedActivations& x, float* y, ThreadPool& pool, Isa isa) {
    if (isa != Isa::Scalar && x.layout != layoutFor(isa)) {
        throw std::invalid_argument(std::string("activations not laid out for the ") + isaName(isa) + " kernels");
    }
    if (isa == Isa::AmxInt8) {
        // Asks for the tiles (once a process) before the first tile instruction, which would die without them.
        if (!available(isa)) {
            throw std::invalid_argument("AMX int8 tiles unavailable: " + amxUnavailableReason(AmxKind::Int8));
        }
        multiplyAmx(w, x, y, pool);
        return;
    }
    const Tiles tiles = tilesFor(isa);
    const auto tile = tiles.one;
    const auto tilePair = tiles.pair;
    const int64_t rows = w.rows();
    const int64_t panels = w.panels();
    const int64_t n = x.tokens;
    // Tokens per tile: enough to reuse a panel from cache several times, few enough to keep outputs in L1.
    constexpr int tileTokens = 16;
    const auto store = [&](int64_t p, int64_t t0, int count, const float* out) {
        const int64_t r0 = p * PackedMatrix::panelRows;
        const int64_t valid = std::min<int64_t>(PackedMatrix::panelRows, rows - r0);
        for (int t = 0; t < count; ++t) {
            std::copy_n(out + t * PackedMatrix::panelRows, valid, y + (t0 + t) * rows + r0);
        }
    };
    if (n == 1) {
        // Tasks of about 64 KB of panels each.
        const int64_t run =
            std::max<int64_t>(1, (int64_t{64} << 10) / std::max<int64_t>(1, w.groups() * w.bytesPerGroup()));
        forEachTask(pool, (panels + run - 1) / run, [&](int64_t r) {
            alignas(64) float out[PackedMatrix::panelRows];
            for (int64_t p = r * run; p < std::min(panels, (r + 1) * run); ++p) {
                tile(w, p, x, 0, 1, out);
                store(p, 0, 1, out);
            }
        });
        return;
    }
    // A prompt: 2-D tasks of (a block of panels, a tile of tokens), block by block, so that a thread keeps its block
    // in its L2 cache over every tile of tokens. Where a panel and a pack of activations fit the L1 cache together,
    // panels go in pairs, which share each activation broadcast, and each pair takes the tile's packs in turn and
    // stays there. A longer row takes the block's panels one at a time for each pack instead, with a block three
    // times larger, so that the tile's activations, which no longer fit beside it, are read once per block rather
    // than once per panel; pairs, which would read two panels from L2 for every pack, are no faster there.
    const int64_t panelBytes = w.groups() * w.bytesPerGroup();
    const int64_t packBytes = w.cols() * QuantizedActivations::levels * QuantizedActivations::packTokens;
    const bool longRows = panelBytes + packBytes > (int64_t{40} << 10);
    const int64_t budget = int64_t{longRows ? 384 : 128} << 10;
    const int64_t block = std::min(panelsPerBlock(w, budget), std::max<int64_t>(1, panels / int64_t{pool.size()}));
    const int64_t blocks = (panels + block - 1) / block;
    const int64_t tokenTiles = (n + tileTokens - 1) / tileTokens;
    forEachTask(pool, blocks * tokenTiles, [&](int64_t task) {
        static thread_local std::vector<float> outs;
        const int64_t b = task / tokenTiles;
        const int64_t t0 = (task % tokenTiles) * tileTokens;
        const int count = int(std::min<int64_t>(tileTokens, n - t0));
        const int64_t first = b * block;
        const int64_t end = std::min(panels, first + block);
        outs.resize(size_t((end - first) * tileTokens * PackedMatrix::panelRows));
        const auto out = [&](int64_t p, int64_t t) {
            return outs.data() + ((p - first) * tileTokens + (t - t0)) * PackedMatrix::panelRows;
        };
        if (longRows) {
            for (int64_t t = t0; t < t0 + count; t += QuantizedActivations::packTokens) {
                const int tokens = int(std::min<int64_t>(QuantizedActivations::packTokens, t0 + count - t));
                for (int64_t p = first; p < end; ++p) {
                    tile(w, p, x, t, tokens, out(p, t));
                }
            }
        } else {
            int64_t p = first;
            for (; p + 1 < end; p += 2) {
                tilePair(w, p, x, t0, count, out(p, t0), out(p + 1, t0));
            }
            if (p < end) {
                tile(w, p, x, t0, count, out(p, t0));
            }
        }
        for (int64_t p = first; p < end; ++p) {
            store(p, t0, count, out(p, t0));
        }
    });
}

} // namespace qm::llm::packed
