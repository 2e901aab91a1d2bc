#pragma once
// Keys and values of every position a decoder has seen, per layer, unbounded: it grows as the sequence does.
// Belongs to one generation; not shared between threads.
//
// Keys are kept transposed in blocks of `keyBlock` positions, [block][kvHeads * headDim][keyBlock], so attention
// reads one dimension of a block's keys as one vector; positions past `length` in the last block are unused.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::llm {

struct KvCache {
    static constexpr int64_t keyBlock = 16;

    struct Layer {
        std::vector<float> keys;   // blocked as above, after the rotary embedding
        std::vector<float> values; // [length][kvHeads * headDim]
    };
    std::vector<Layer> layers;
    int64_t length = 0; // positions stored
    int64_t kvDim = 0;  // kvHeads * headDim

    explicit KvCache(int layerCount = 0, int64_t kvDim = 0) : layers(static_cast<size_t>(layerCount)), kvDim(kvDim) {}

    // Room for `positions` positions in every layer; what is stored below that is kept.
    void resize(int64_t positions) {
        const int64_t blocks = (positions + keyBlock - 1) / keyBlock;
        for (Layer& layer : layers) {
            layer.keys.resize(static_cast<size_t>(blocks * keyBlock * kvDim));
            layer.values.resize(static_cast<size_t>(positions * kvDim));
        }
    }

    // Forgets every position from `positions` on.
    void truncate(int64_t positions) {
        resize(positions);
        length = positions;
    }
};

} // namespace qm::llm
