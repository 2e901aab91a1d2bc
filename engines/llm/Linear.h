#pragma once
// One weight matrix of the decoder, [rows = outputs][cols = inputs]: group-quantised, or plain f32 when the checkpoint
// keeps the module unquantised. Embedding tables are Linear too: a token's vector is one row.
//
//     Linear proj = Linear::load(checkpoint, "model.layers.0.self_attn.o_proj", 896, 896, config.quantizationFor(...));
//     proj.matVec(x, y, pool);
//
// Quantised weights are read in place from the checkpoint until pack() repacks them for the integer kernels;
// after that the mapped words are no longer touched.
//
// Immutable once packed; any number of threads may read it.

#include "common/Safetensors.h"
#include "common/ThreadPool.h"
#include "llm/ModelConfig.h"
#include "llm/PackedMatrix.h"
#include "llm/QuantizedMatrix.h"

#include <string>
#include <vector>

namespace qm::llm {

class Linear {
public:
    Linear() = default;
    explicit Linear(QuantizedMatrix quantized);
    Linear(std::vector<float> dense, int64_t rows, int64_t cols);

    // Reads `<prefix>.weight` (and `.scales`, `.biases` when quantised), checking every shape. Throws FormatError.
    static Linear load(const Checkpoint& checkpoint, const std::string& prefix, int64_t rows, int64_t cols,
                       const QuantizationSpec& spec);

    // The parts stacked by rows and packed as one matrix, so one product reads its input once; an empty Linear
    // when they cannot share a packing (different layouts, unquantised, already packed).
    static Linear fuse(std::initializer_list<const Linear*> parts, ThreadPool& pool);

    // Repacks quantised weights for the integer kernels where their layout allows; other weights stay as they are.
    void pack(ThreadPool& pool);

    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    bool isQuantized() const { return quantized_.rows() > 0 || isPacked(); }
    bool isPacked() const { return packed_.rows() > 0; }
    size_t byteSize() const;

    void matVec(const float* x, float* y, ThreadPool& pool) const;                 // y[rows] = W x
    void matMul(const float* x, int64_t tokens, float* y, ThreadPool& pool) const; // y[tokens][rows]
    void row(int64_t r, float* out) const;                                         // out[cols]

private:
    QuantizedMatrix quantized_;
    PackedMatrix packed_;
    std::vector<float> dense_; // [rows][cols] when not quantised
    int64_t rows_ = 0;
    int64_t cols_ = 0;
};

} // namespace qm::llm
