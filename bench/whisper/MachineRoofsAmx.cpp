// Compiled with the AMX tile and bfloat16 flags; called only where the tiles are granted. Intrinsics only.
#include "common/Amx.h"
#include "common/GemmKernels.h"

#include <immintrin.h>

#include <cstdint>

namespace qm::bench {

// In the GEMM's tile configuration, four independent 16 × 16 float32 sums, each step two A and two B tiles crossed (a
// 32 × 32 block, as the GEMM's): four tdpbf16ps of 16 · 16 · 32 multiply-adds each an iteration, the operands loaded
// once.
float amxBf16Loop(long iterations) {
    alignas(64) static uint16_t operand[16 * 32];
    for (auto& v : operand) {
        v = 0x3c00; // 2⁻⁷ in bfloat16
    }
    alignas(64) float out[16 * 16];
    amxLoadTileConfig(gemm_detail::amxTileConfig());
    _tile_loadd(4, operand, 64);
    _tile_loadd(5, operand, 64);
    _tile_loadd(6, operand, 64);
    _tile_loadd(7, operand, 64);
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (long n = 0; n < iterations; ++n) {
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_dpbf16ps(2, 5, 6);
        _tile_dpbf16ps(3, 5, 7);
    }
    _tile_stored(0, out, 64);
    amxReleaseTiles();
    return out[0];
}

} // namespace qm::bench
