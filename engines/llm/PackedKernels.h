#pragma once
// Products of a PackedMatrix with QuantizedActivations: integer dot products per group, then one float step per
// group that applies the row's scale, the block's scale and the group bias times the block's exact sum.
//
//     packed::multiply(weights, activations, y, pool);   // y[tokens][rows] = X · Wᵀ
//
// The instruction sets: AMX tiles (TDPBSUD, prompts only), AVX-512 VNNI, AVX-VNNI (vpdpbusd on 256-bit registers),
// AVX2 (vpmaddubsw), or portable code. Each computes the same integer sums and the same float step after each
// group, so an output does not depend on which one computed it. A prompt's products take the one measured fastest
// on this CPU (remembered with the other kernel choices), a decoded token's the widest vector set; the environment
// variable QUILLMIC_LLM_ISA (scalar, avx2, avxvnni, avx512vnni, amx-int8) forces one where the CPU has it. Rows go
// out to the pool's threads in panels; prompts are walked in tiles of a few tokens so each panel is read once per
// tile.

#include "common/ThreadPool.h"
#include "llm/PackedMatrix.h"
#include "llm/QuantizedActivations.h"

#include <string>
#include <vector>

namespace qm::llm::packed {

enum class Isa { Scalar, Avx2, AvxVnni, Avx512Vnni, AmxInt8 };

// Every instruction set this process can run, the portable one first (AMX only where the kernel granted the tiles).
std::vector<Isa> availableIsas();
const char* isaName(Isa isa);
// The activation layout an instruction set's kernels read.
QuantizedActivations::Layout layoutFor(Isa isa);

// A decoded token's products (one row of activations): the widest vector set, or the forced one.
Isa decodeIsa();
// A prompt's products: the forced one, else the fastest measured (chooseFastestKernel, family "llm.prefill").
Isa prefillIsa();
// What prefillIsa chose from: each candidate's rate in multiply-adds per second (empty when forced).
struct IsaRate {
    Isa isa;
    double rate;
};
std::vector<IsaRate> prefillRates();
// One line for logs and benchmarks: both choices, each candidate's rate, and why AMX is not used where it is not.
std::string choiceSummary();
Isa isaFor(int64_t tokens);

// y: [x.tokens][w.rows()]; x must be quantised in blocks of w.groupSize() over w.cols() inputs, in layoutFor(isa).
void multiply(const PackedMatrix& w, const QuantizedActivations& x, float* y, ThreadPool& pool, Isa isa);

} // namespace qm::llm::packed
