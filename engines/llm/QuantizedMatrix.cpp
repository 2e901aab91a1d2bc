#include "llm/QuantizedMatrix.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qm::llm {

void QuantizedMatrix::checkLayout(int64_t cols, int bits, int groupSize) {
    if (bits != 2 && bits != 4 && bits != 8) {
        throw std::invalid_argument("unsupported quantisation width of " + std::to_string(bits) + " bits");
    }
    const int perWord = 32 / bits;
    if (groupSize <= 0 || groupSize % perWord != 0) {
        throw std::invalid_argument("unsupported quantisation group size " + std::to_string(groupSize));
    }
    if (cols <= 0 || cols % groupSize != 0) {
        throw std::invalid_argument("row length " + std::to_string(cols) + " is not a multiple of the group size " +
                                    std::to_string(groupSize));
    }
}

QuantizedMatrix QuantizedMatrix::quantize(const float* weights, int64_t rows, int64_t cols, int bits, int groupSize) {
    checkLayout(cols, bits, groupSize);
    QuantizedMatrix q;
    q.rows_ = rows;
    q.cols_ = cols;
    q.bits_ = bits;
    q.groupSize_ = groupSize;
    const int64_t groups = cols / groupSize;
    const int perWord = 32 / bits;
    const float maxCode = static_cast<float>((1 << bits) - 1);
    q.ownedWords_.assign(static_cast<size_t>(rows * q.wordsPerRow()), 0);
    q.scales_.resize(static_cast<size_t>(rows * groups));
    q.biases_.resize(static_cast<size_t>(rows * groups));
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t g = 0; g < groups; ++g) {
            const float* w = weights + r * cols + g * groupSize;
            const auto [lo, hi] = std::minmax_element(w, w + groupSize);
            const float scale = *hi > *lo ? (*hi - *lo) / maxCode : 1.0f;
            q.scales_[r * groups + g] = scale;
            q.biases_[r * groups + g] = *lo;
            for (int i = 0; i < groupSize; ++i) {
                const float code = std::clamp(std::nearbyint((w[i] - *lo) / scale), 0.0f, maxCode);
                const int64_t index = g * groupSize + i;
                q.ownedWords_[r * q.wordsPerRow() + index / perWord] |= static_cast<uint32_t>(code)
                                                                        << (bits * (index % perWord));
            }
        }
    }
    return q;
}

QuantizedMatrix QuantizedMatrix::view(const uint32_t* words, std::vector<float> scales, std::vector<float> biases,
                                      int64_t rows, int64_t cols, int bits, int groupSize) {
    checkLayout(cols, bits, groupSize);
    QuantizedMatrix q;
    q.rows_ = rows;
    q.cols_ = cols;
    q.bits_ = bits;
    q.groupSize_ = groupSize;
    q.words_ = words;
    q.scales_ = std::move(scales);
    q.biases_ = std::move(biases);
    return q;
}

QuantizedMatrix QuantizedMatrix::own(std::vector<uint32_t> words, std::vector<float> scales, std::vector<float> biases,
                                     int64_t rows, int64_t cols, int bits, int groupSize) {
    QuantizedMatrix q = view(nullptr, std::move(scales), std::move(biases), rows, cols, bits, groupSize);
    q.ownedWords_ = std::move(words);
    return q;
}

size_t QuantizedMatrix::byteSize() const {
    return static_cast<size_t>(rows_ * wordsPerRow()) * sizeof(uint32_t) +
           (scales_.size() + biases_.size()) * sizeof(float);
}

void QuantizedMatrix::dequantizeRow(int64_t row, float* out) const {
    const uint32_t* w = words() + row * wordsPerRow();
    const float* s = scales() + row * groupsPerRow();
    const float* b = biases() + row * groupsPerRow();
    const int perWord = 32 / bits_;
    const uint32_t mask = (1u << bits_) - 1;
    for (int64_t g = 0; g < groupsPerRow(); ++g) {
        for (int i = 0; i < groupSize_; i += perWord) {
            uint32_t word = w[(g * groupSize_ + i) / perWord];
            float* o = out + g * groupSize_ + i;
            for (int k = 0; k < perWord; ++k) {
                o[k] = s[g] * static_cast<float>(word & mask) + b[g];
                word >>= bits_;
            }
        }
    }
}

std::vector<float> QuantizedMatrix::dequantize() const {
    std::vector<float> out(static_cast<size_t>(rows_ * cols_));
    for (int64_t r = 0; r < rows_; ++r) {
        dequantizeRow(r, out.data() + r * cols_);
    }
    return out;
}

} // namespace qm::llm
