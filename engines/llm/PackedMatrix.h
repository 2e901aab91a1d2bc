#pragma once
// A group-quantised matrix repacked once at load for the integer kernels (PackedKernels).
//
// Rows are taken sixteen at a time ("panels", the last one padded with zero rows). Within a panel, each group of
// `groupSize` inputs is a run of 64-byte chunks followed by the group's sixteen scales and sixteen biases, so one
// pass over a panel streams through memory once. In a chunk, byte 4r + j belongs to row r of the panel:
//   4 bits: low nibble = code of input k0 + j, high nibble = code of input k0 + 4 + j (eight inputs per chunk);
//   8 bits: the code of input k0 + j (four inputs per chunk).
// Four consecutive bytes per row are what one 32-bit lane of vpdpbusd multiplies with four activation bytes.
//
//     PackedMatrix p = PackedMatrix::pack({&q, &k, &v}, pool);   // the three stacked by rows
//
// Immutable after packing; any number of threads may read it.

#include "common/ThreadPool.h"
#include "llm/QuantizedMatrix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace qm::llm {

class PackedMatrix {
public:
    static constexpr int panelRows = 16;
    static constexpr int chunkBytes = 64;

    PackedMatrix() = default;

    // Whether the integer kernels take this layout: 4 or 8 bits, groups of at most 128 inputs (the int32 sums of a
    // group stay exact up to there).
    static bool supports(int bits, int groupSize);

    // Stacks the parts by rows; they must share columns, bits and group size, and be supported.
    static PackedMatrix pack(std::initializer_list<const QuantizedMatrix*> parts, ThreadPool& pool);

    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    int bits() const { return bits_; }
    int groupSize() const { return groupSize_; }
    int64_t groups() const { return cols_ / groupSize_; }
    int64_t panels() const { return (rows_ + panelRows - 1) / panelRows; }
    int64_t codeBytesPerGroup() const { return int64_t{panelRows} * groupSize_ * bits_ / 8; }
    int64_t bytesPerGroup() const { return codeBytesPerGroup() + 2 * panelRows * int64_t{sizeof(float)}; }
    const uint8_t* panel(int64_t p) const { return data_.get() + p * groups() * bytesPerGroup(); }

    // Bytes one pass over the matrix reads.
    size_t byteSize() const { return size_t(panels() * groups() * bytesPerGroup()); }

    void dequantizeRow(int64_t row, float* out) const; // out: [cols]

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> data_;
    int64_t rows_ = 0;
    int64_t cols_ = 0;
    int bits_ = 4;
    int groupSize_ = 64;
};

} // namespace qm::llm
