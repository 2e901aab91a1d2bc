#pragma once
// Keys and values of every position a decoder has seen, per layer, unbounded: it grows as the sequence does.
// Belongs to one generation; not shared between threads.
//
// Keys are kept transposed in blocks of `keyBlock` positions, [block][kvHeads * headDim][keyBlock], so attention
// reads one dimension of a block's keys as one vector; values are [position][kvHeads * headDim]. Every layer lives
// in one allocation that grows by doubling and is kept when the cache is truncated, so a prompt cache reused for
// the next prompt touches no fresh memory.

#include "llm/FloatBuffer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm::llm {

class KvCache {
public:
    static constexpr int64_t keyBlock = 16;

    struct Layer {
        float* keys = nullptr;
        float* values = nullptr;
    };

    explicit KvCache(int layerCount = 0, int64_t kvDim = 0) : layers(static_cast<size_t>(layerCount)), kvDim(kvDim) {}

    // Room for `positions` positions in every layer; the `length` stored are kept. Invalidates the layers' pointers
    // when it grows.
    void resize(int64_t positions);
    // Forgets every position from `positions` on.
    void truncate(int64_t positions) { length = std::min(length, positions); }
    int64_t capacity() const { return capacity_; }

    std::vector<Layer> layers;
    int64_t length = 0; // positions stored
    int64_t kvDim = 0;  // kvHeads * headDim

private:
    void map(int64_t positions);

    FloatBuffer storage_;
    int64_t capacity_ = 0; // positions, whole blocks
    int64_t mapped_ = 0;   // positions whose pages are mapped
};

} // namespace qm::llm
