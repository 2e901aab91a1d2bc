#pragma once
// Affine group quantisation as the mlx checkpoints store it.
//
// A [rows][cols] matrix is split along each row into groups of `groupSize` inputs. Each group has a scale and a
// bias, and an element is `scale * code + bias` with an unsigned `bits`-wide code. Codes are packed into uint32
// words, 32 / bits codes per word, the first element in the lowest bits.
//
//     auto q = QuantizedMatrix::quantize(weights.data(), rows, cols, 4, 64);
//     std::vector<float> back = q.dequantize();   // within scale / 2 of weights
//
// Immutable after construction; safe to read from any number of threads.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::llm {

class QuantizedMatrix {
public:
    QuantizedMatrix() = default;

    // Quantises row-major f32 weights (minimum-maximum per group, codes rounded to nearest).
    static QuantizedMatrix quantize(const float* weights, int64_t rows, int64_t cols, int bits, int groupSize);

    // Wraps packed words that live elsewhere (a mapped checkpoint); `words` must stay valid and be 4-byte aligned.
    static QuantizedMatrix view(const uint32_t* words, std::vector<float> scales, std::vector<float> biases,
                                int64_t rows, int64_t cols, int bits, int groupSize);

    // Takes ownership of packed words (used when the mapped data is not aligned).
    static QuantizedMatrix own(std::vector<uint32_t> words, std::vector<float> scales, std::vector<float> biases,
                               int64_t rows, int64_t cols, int bits, int groupSize);

    QuantizedMatrix(QuantizedMatrix&&) noexcept = default;
    QuantizedMatrix& operator=(QuantizedMatrix&&) noexcept = default;
    QuantizedMatrix(const QuantizedMatrix&) = delete;
    QuantizedMatrix& operator=(const QuantizedMatrix&) = delete;

    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    int bits() const { return bits_; }
    int groupSize() const { return groupSize_; }
    int64_t wordsPerRow() const { return cols_ * bits_ / 32; }
    int64_t groupsPerRow() const { return cols_ / groupSize_; }

    const uint32_t* words() const { return ownedWords_.empty() ? words_ : ownedWords_.data(); } // [rows][wordsPerRow]
    const float* scales() const { return scales_.data(); }                                      // [rows][groupsPerRow]
    const float* biases() const { return biases_.data(); }                                      // [rows][groupsPerRow]

    // Bytes read by one pass over the matrix: packed codes plus the scales and biases.
    size_t byteSize() const;

    void dequantizeRow(int64_t row, float* out) const; // out: [cols]
    std::vector<float> dequantize() const;             // [rows][cols]

    // The bit widths and group sizes the packing supports; throws std::invalid_argument otherwise.
    static void checkLayout(int64_t cols, int bits, int groupSize);

private:
    int64_t rows_ = 0;
    int64_t cols_ = 0;
    int bits_ = 4;
    int groupSize_ = 64;
    const uint32_t* words_ = nullptr;
    std::vector<uint32_t> ownedWords_;
    std::vector<float> scales_;
    std::vector<float> biases_;
};

} // namespace qm::llm
