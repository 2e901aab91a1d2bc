#include "llm/PackedMatrix.h"

#include "llm/LargeAllocation.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qm::llm {

bool PackedMatrix::supports(int bits, int groupSize) {
    return (bits == 4 || bits == 8) && groupSize % 8 == 0 && groupSize <= 128;
}

PackedMatrix PackedMatrix::pack(std::initializer_list<const QuantizedMatrix*> parts, ThreadPool& pool) {
    if (parts.size() == 0) {
        throw std::invalid_argument("nothing to pack");
    }
    const QuantizedMatrix& first = **parts.begin();
    PackedMatrix m;
    m.cols_ = first.cols();
    m.bits_ = first.bits();
    m.groupSize_ = first.groupSize();
    if (!supports(m.bits_, m.groupSize_)) {
        throw std::invalid_argument("layout not supported by the integer kernels");
    }
    std::vector<const QuantizedMatrix*> sources;
    std::vector<int64_t> firstRows;
    for (const QuantizedMatrix* part : parts) {
        if (part->cols() != m.cols_ || part->bits() != m.bits_ || part->groupSize() != m.groupSize_) {
            throw std::invalid_argument("stacked matrices differ in layout");
        }
        sources.push_back(part);
        firstRows.push_back(m.rows_);
        m.rows_ += part->rows();
    }
    const size_t bytes = m.byteSize();
    // Decoding streams every weight once per token: a matrix of megabytes goes on huge pages.
    m.data_.reset(static_cast<uint8_t*>(allocateLarge(bytes, 64)));
    const int64_t groups = m.groups();
    const int gs = m.groupSize_;
    const int bits = m.bits_;
    const int perChunk = bits == 4 ? 8 : 4;
    const int64_t codeBytes = m.codeBytesPerGroup();
    pool.parallelFor(size_t(m.panels()), [&](size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
            uint8_t* out = m.data_.get() + int64_t(p) * groups * m.bytesPerGroup();
            std::memset(out, 0, size_t(groups * m.bytesPerGroup()));
            for (int lane = 0; lane < panelRows; ++lane) {
                const int64_t row = int64_t(p) * panelRows + lane;
                if (row >= m.rows_) {
                    break;
                }
                size_t s = sources.size() - 1;
                while (firstRows[s] > row) {
                    --s;
                }
                const QuantizedMatrix& q = *sources[s];
                const int64_t local = row - firstRows[s];
                const uint32_t* words = q.words() + local * q.wordsPerRow();
                for (int64_t g = 0; g < groups; ++g) {
                    uint8_t* group = out + g * m.bytesPerGroup();
                    for (int c = 0; c < gs / perChunk; ++c) {
                        const uint32_t w = words[(g * gs + int64_t{c} * perChunk) * bits / 32];
                        uint8_t* dst = group + int64_t{c} * chunkBytes + lane * 4;
                        for (int j = 0; j < 4; ++j) {
                            dst[j] = bits == 4 ? uint8_t(((w >> (4 * j)) & 15u) | (((w >> (4 * j + 16)) & 15u) << 4))
                                               : uint8_t(w >> (8 * j));
                        }
                    }
                    float scale = q.scales()[local * q.groupsPerRow() + g];
                    float bias = q.biases()[local * q.groupsPerRow() + g];
                    std::memcpy(group + codeBytes + lane * sizeof(float), &scale, sizeof(float));
                    std::memcpy(group + codeBytes + (panelRows + lane) * sizeof(float), &bias, sizeof(float));
                }
            }
        }
    });
    return m;
}

void PackedMatrix::dequantizeRow(int64_t row, float* out) const {
    const int lane = int(row % panelRows);
    const uint8_t* p = panel(row / panelRows);
    const int perChunk = bits_ == 4 ? 8 : 4;
    for (int64_t g = 0; g < groups(); ++g) {
        const uint8_t* group = p + g * bytesPerGroup();
        float scale;
        float bias;
        std::memcpy(&scale, group + codeBytesPerGroup() + lane * sizeof(float), sizeof(float));
        std::memcpy(&bias, group + codeBytesPerGroup() + (panelRows + lane) * sizeof(float), sizeof(float));
        for (int c = 0; c < groupSize_ / perChunk; ++c) {
            const uint8_t* b = group + int64_t{c} * chunkBytes + lane * 4;
            float* o = out + g * groupSize_ + int64_t{c} * perChunk;
            for (int j = 0; j < 4; ++j) {
                if (bits_ == 4) {
                    o[j] = scale * float(b[j] & 15) + bias;
                    o[j + 4] = scale * float(b[j] >> 4) + bias;
                } else {
                    o[j] = scale * float(b[j]) + bias;
                }
            }
        }
    }
}

} // namespace qm::llm
