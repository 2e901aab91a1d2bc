#pragma once
// Products of a PackedMatrix with QuantizedActivations: integer dot products per group, then one float step per
// group that applies the row's scale, the block's scale and the group bias times the block's exact sum.
//
//     packed::multiply(weights, activations, y, pool);   // y[tokens][rows] = X · Wᵀ
//
// The instruction set is chosen at run time from what the processor reports: AVX-512 VNNI, AVX-VNNI (vpdpbusd on
// 256-bit registers), AVX2 (vpmaddubsw), or portable code. Rows go out to the pool's threads in panels; prompts
// are walked in tiles of a few tokens so each panel is read once per tile.

#include "common/ThreadPool.h"
#include "llm/PackedMatrix.h"
#include "llm/QuantizedActivations.h"

#include <vector>

namespace qm::llm::packed {

enum class Isa { Scalar, Avx2, AvxVnni, Avx512Vnni };

Isa bestIsa();
// Every instruction set this processor runs, the portable one first.
std::vector<Isa> availableIsas();
const char* isaName(Isa isa);

// y: [x.tokens][w.rows()]; x must be quantised in blocks of w.groupSize() over w.cols() inputs.
void multiply(const PackedMatrix& w, const QuantizedActivations& x, float* y, ThreadPool& pool, Isa isa = bestIsa());

} // namespace qm::llm::packed
