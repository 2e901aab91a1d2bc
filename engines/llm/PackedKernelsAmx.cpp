#include "llm/PackedKernelsAmx.h"

#include "common/Amx.h"
#include "llm/CacheLineAllocator.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// GCC 12's AVX-512 headers start shifts and conversions from an "undefined" register and then warn about it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qm::llm::packed {

namespace {

constexpr int tileTokens = QuantizedActivations::tileTokens;
constexpr int levels = QuantizedActivations::levels;
static_assert(PackedMatrix::panelRows == 16 && PackedMatrix::chunkBytes == 64 && tileTokens * levels < 16);

// Tiles 0–3: one group's int32 sums for two tiles of tokens by two panels (tile 2j + q: token tile j, panel q),
// sixteen level rows (token i's levels in rows 3i..3i+2) by sixteen weight rows; 4–5: the two token tiles' level
// rows over kc inputs; 6–7: the two panels' codes for those inputs, kc / 4 rows of a panel's chunks (16 rows × 4
// inputs each: the layout a tile product takes for its second operand). The tile intrinsics take the numbers as
// literals.
struct alignas(64) TileConfig {
    uint8_t palette;
    uint8_t startRow;
    uint8_t reserved[14];
    uint16_t bytesPerRow[16];
    uint8_t rows[16];
};
static_assert(sizeof(TileConfig) == 64);

// kc inputs per tile product: a whole group where it fits a tile row of 64 bytes, else half of one. Group sizes are
// multiples of eight up to 128, so kc is a multiple of four up to 64. One configuration per kc, alive for the
// process as amxLoadTileConfig asks.
const TileConfig& configFor(int kc) {
    static const std::array<TileConfig, 17> configs = [] {
        std::array<TileConfig, 17> all{};
        for (int quads = 1; quads <= 16; ++quads) {
            TileConfig& c = all[size_t(quads)];
            c.palette = 1;
            for (int t = 0; t < 4; ++t) {
                c.bytesPerRow[t] = 64;
                c.rows[t] = 16;
            }
            for (int t = 4; t < 6; ++t) {
                c.bytesPerRow[t] = uint16_t(4 * quads);
                c.rows[t] = 16;
            }
            for (int t = 6; t < 8; ++t) {
                c.bytesPerRow[t] = 64;
                c.rows[t] = uint8_t(quads);
            }
        }
        return all;
    }();
    return configs[size_t(kc / 4)];
}

// Token tiles per task: each panel's codes are unpacked once for all of them.
constexpr int64_t taskTiles = 8;

// 4-bit codes as one byte each, in the tile's layout: chunk c of a group (inputs 8c..8c+3 in the low nibbles,
// 8c+4..8c+7 in the high ones) becomes tile rows 2c and 2c + 1. out: gs * 16 bytes per group.
void unpackNibbles(const PackedMatrix& w, int64_t p, uint8_t* out) {
    const __m512i low = _mm512_set1_epi8(0x0F);
    const int gs = w.groupSize();
    for (int64_t g = 0; g < w.groups(); ++g) {
        const uint8_t* group = w.panel(p) + g * w.bytesPerGroup();
        uint8_t* o = out + g * gs * 16;
        for (int c = 0; c < gs / 8; ++c) {
            const __m512i v = _mm512_loadu_si512(group + int64_t{c} * PackedMatrix::chunkBytes);
            _mm512_storeu_si512(o + int64_t{2 * c} * 64, _mm512_and_si512(v, low));
            _mm512_storeu_si512(o + int64_t{2 * c + 1} * 64, _mm512_and_si512(_mm512_srli_epi16(v, 4), low));
        }
    }
}

struct Operands {
    const PackedMatrix& w;
    const QuantizedActivations& x;
    int kc;
    int parts;
    const uint8_t* codes[2]; // each panel's first group of codes in tile rows of 64 bytes
    int64_t codeStride;      // from one group's codes to the next
};

// f(q, j, i) for every accumulator of P panels by T tiles of tokens, unrolled so that they stay in registers.
template <int P, int T, typename F> inline void forEachAccumulator(const F& f) {
#pragma GCC unroll 2
    for (int q = 0; q < P; ++q) {
#pragma GCC unroll 2
        for (int j = 0; j < T; ++j) {
#pragma GCC unroll 5
            for (int i = 0; i < tileTokens; ++i) {
                f(q, j, i);
            }
        }
    }
}

// P panels (1 or 2) by T tiles of tokens (1 or 2) from token `first`: every group's tile products, then the float
// step of the vector kernels' addGroup, lane for lane, so that each output has their bits. out[q][j][i]: 16 rows.
template <int P, int T>
void unit(const Operands& o, const uint8_t* const (&panel)[2], int64_t first, float (&out)[2][2][tileTokens][16]) {
    const QuantizedActivations& x = o.x;
    const int64_t cols = x.rowStride;
    const int64_t groups = x.groups();
    const int64_t groupBytes = o.w.bytesPerGroup();
    const int64_t codeBytes = o.w.codeBytesPerGroup();
    const int8_t* a[2] = {x.row(0, first), x.row(0, first + tileTokens)};
    __m512 y[P][T][tileTokens];
    forEachAccumulator<P, T>([&](int q, int j, int i) { y[q][j][i] = _mm512_setzero_ps(); });
    // The float steps of a group run while the tiles compute the next one: a vector load of what a tile store
    // wrote waits until the store has left the core, and would hold up every tile product after it.
    alignas(64) int32_t sums[2][4][16][16];
    // Group g's tile products, then group g - 1's float steps (one loop, so that y stays in registers).
    for (int64_t g = 0; g <= groups; ++g) {
        if (g < groups) {
            _tile_zero(0);
            if constexpr (P == 2) {
                _tile_zero(1);
            }
            if constexpr (T == 2) {
                _tile_zero(2);
            }
            if constexpr (P == 2 && T == 2) {
                _tile_zero(3);
            }
            for (int part = 0; part < o.parts; ++part) {
                const int64_t k = g * x.groupSize + int64_t{part} * o.kc;
                const int64_t at = g * o.codeStride + int64_t{part} * o.kc * 16;
                _tile_loadd(4, a[0] + k, cols);
                _tile_loadd(6, o.codes[0] + at, 64);
                _tile_dpbsud(0, 4, 6);
                if constexpr (P == 2) {
                    _tile_loadd(7, o.codes[1] + at, 64);
                    _tile_dpbsud(1, 4, 7);
                }
                if constexpr (T == 2) {
                    _tile_loadd(5, a[1] + k, cols);
                    _tile_dpbsud(2, 5, 6);
                }
                if constexpr (P == 2 && T == 2) {
                    _tile_dpbsud(3, 5, 7);
                }
            }
            int32_t(&c)[4][16][16] = sums[g % 2];
            _tile_stored(0, c[0], 64);
            if constexpr (P == 2) {
                _tile_stored(1, c[1], 64);
            }
            if constexpr (T == 2) {
                _tile_stored(2, c[2], 64);
            }
            if constexpr (P == 2 && T == 2) {
                _tile_stored(3, c[3], 64);
            }
        }
        if (g == 0) {
            continue;
        }
        const int64_t e = g - 1;
        const int32_t(&c)[4][16][16] = sums[e % 2];
#pragma GCC unroll 2
        for (int q = 0; q < P; ++q) {
            const uint8_t* group = panel[q] + e * groupBytes;
            const __m512 scale = _mm512_loadu_ps(group + codeBytes);
            const __m512 bias = _mm512_loadu_ps(group + codeBytes + PackedMatrix::panelRows * sizeof(float));
#pragma GCC unroll 2
            for (int j = 0; j < T; ++j) {
                const int32_t(&s)[16][16] = c[2 * j + q];
                const int64_t token = first + j * tileTokens;
#pragma GCC unroll 5
                for (int i = 0; i < tileTokens; ++i) {
                    const __m512i top = _mm512_add_epi32(_mm512_slli_epi32(_mm512_load_si512(s[3 * i]), 8),
                                                         _mm512_load_si512(s[3 * i + 1]));
                    const __m512 sum = _mm512_fmadd_ps(_mm512_cvtepi32_ps(top), _mm512_set1_ps(256.0f),
                                                       _mm512_cvtepi32_ps(_mm512_load_si512(s[3 * i + 2])));
                    const float blockScale = x.scales[size_t((token + i) * groups + e)];
                    const float blockSum = x.sums[size_t((token + i) * groups + e)];
                    y[q][j][i] = _mm512_fmadd_ps(sum, _mm512_mul_ps(scale, _mm512_set1_ps(blockScale)), y[q][j][i]);
                    y[q][j][i] = _mm512_fmadd_ps(bias, _mm512_set1_ps(blockSum), y[q][j][i]);
                }
            }
        }
    }
    forEachAccumulator<P, T>([&](int q, int j, int i) { _mm512_store_ps(out[q][j][i], y[q][j][i]); });
}

} // namespace

void multiplyAmx(const PackedMatrix& w, const QuantizedActivations& x, float* y, ThreadPool& pool) {
    const int gs = w.groupSize();
    const int kc = gs <= 64 ? gs : gs / 2;
    const TileConfig& config = configFor(kc);
    const int64_t rows = w.rows();
    const int64_t panels = w.panels();
    const int64_t pairs = (panels + 1) / 2;
    const int64_t tiles = (x.tokens + tileTokens - 1) / tileTokens;
    const int64_t tokenRuns = (tiles + taskTiles - 1) / taskTiles;
    // Some eight tasks a thread, so that one the machine holds back delays little.
    const int64_t block = std::clamp<int64_t>(pairs * tokenRuns / (int64_t{pool.size()} * 8), 1, 32);
    const int64_t blocks = (pairs + block - 1) / block;
    const bool unpack = w.bits() == 4;
    pool.parallelFor(size_t(blocks * tokenRuns), [&](size_t begin, size_t end) {
        amxLoadTileConfig(&config);
        static thread_local std::vector<uint8_t, CacheLineAllocator<uint8_t>> unpacked;
        if (unpack) {
            unpacked.resize(size_t(2 * w.cols() * 16));
        }
        for (size_t task = begin; task < end; ++task) {
            const int64_t firstPair = int64_t(task) / tokenRuns * block;
            const int64_t endPair = std::min(pairs, firstPair + block);
            const int64_t firstTile = int64_t(task) % tokenRuns * taskTiles;
            const int64_t endTile = std::min(tiles, firstTile + taskTiles);
            for (int64_t pair = firstPair; pair < endPair; ++pair) {
                const int64_t p0 = 2 * pair;
                const bool two = p0 + 1 < panels;
                const uint8_t* panel[2] = {w.panel(p0), w.panel(two ? p0 + 1 : p0)};
                Operands o{w, x, kc, gs / kc, {}, 0};
                for (int q = 0; q < (two ? 2 : 1); ++q) {
                    if (unpack) {
                        unpackNibbles(w, p0 + q, unpacked.data() + q * w.cols() * 16);
                        o.codes[q] = unpacked.data() + q * w.cols() * 16;
                    } else {
                        o.codes[q] = panel[q];
                    }
                }
                o.codeStride = unpack ? int64_t{gs} * 16 : w.bytesPerGroup();
                for (int64_t t = firstTile; t < endTile; t += 2) {
                    alignas(64) float out[2][2][tileTokens][16];
                    const bool pairOfTiles = t + 1 < endTile;
                    const int64_t token = t * tileTokens;
                    if (two && pairOfTiles) {
                        unit<2, 2>(o, panel, token, out);
                    } else if (two) {
                        unit<2, 1>(o, panel, token, out);
                    } else if (pairOfTiles) {
                        unit<1, 2>(o, panel, token, out);
                    } else {
                        unit<1, 1>(o, panel, token, out);
                    }
                    for (int q = 0; q < (two ? 2 : 1); ++q) {
                        const int64_t r0 = (p0 + q) * PackedMatrix::panelRows;
                        const size_t valid = size_t(std::min<int64_t>(PackedMatrix::panelRows, rows - r0));
                        for (int j = 0; j < (pairOfTiles ? 2 : 1); ++j) {
                            for (int i = 0; i < tileTokens && token + j * tileTokens + i < x.tokens; ++i) {
                                std::memcpy(y + (token + j * tileTokens + i) * rows + r0, out[q][j][i],
                                            valid * sizeof(float));
                            }
                        }
                    }
                }
            }
        }
        amxReleaseTiles();
    });
}

} // namespace qm::llm::packed

#pragma GCC diagnostic pop
