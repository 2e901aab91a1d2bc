#pragma once

// The machine's own limits, measured in the same run as the figures they judge.

#include <cstddef>

namespace qm::bench {

// Single-precision multiply-add peak in GFLOP/s (2 per lane per FMA): a register-only loop of independent
// FMA chains in the widest vectors the CPU has, calibrated to run about `seconds`, best of three.
double fmaPeakGflops(unsigned threads, double seconds = 0.3);

// The same for bfloat16 dot products (vdpbf16ps: 4 per lane), 0 where the GEMM has none.
double bf16PeakGflops(unsigned threads, double seconds = 0.3);

// The same for AMX bfloat16 tiles (tdpbf16ps on four accumulator tiles, operands in tiles), 0 where the tiles
// are not granted.
double amxBf16PeakGflops(unsigned threads, double seconds = 0.3);

// Read bandwidth in GB/s: `threads` threads summing their slices of a buffer far larger than the caches,
// best of three.
double readBandwidthGBs(unsigned threads, size_t bytes = size_t(1) << 29);

} // namespace qm::bench
