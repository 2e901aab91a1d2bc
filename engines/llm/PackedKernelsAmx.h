#pragma once
// The prompt products on Intel's AMX tiles (TDPBSUD: the activations' signed bytes times the weights' unsigned
// codes, int32 sums), built with their own compiler flags so that no tile instruction reaches other code. Called by
// packed::multiply only once amxUsable(AmxKind::Int8) holds and the CPU has AVX-512 VNNI.

#include "common/ThreadPool.h"
#include "llm/PackedMatrix.h"
#include "llm/QuantizedActivations.h"

namespace qm::llm::packed {

// y: [x.tokens][w.rows()]; x quantised in Layout::Rows. The integer sums of a group are those of the vector
// kernels and the float step after each group the same, so every output has the same bits as theirs.
void multiplyAmx(const PackedMatrix& w, const QuantizedActivations& x, float* y, ThreadPool& pool);

} // namespace qm::llm::packed
