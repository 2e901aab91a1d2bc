#pragma once
// Keys and values of every position a decoder has seen, per layer, unbounded: it grows as the sequence does.
// Belongs to one generation; not shared between threads.

#include <cstdint>
#include <vector>

namespace qm::llm {

struct KvCache {
    struct Layer {
        std::vector<float> keys;   // [length][kvHeadCount * headDim], after the rotary embedding
        std::vector<float> values; // [length][kvHeadCount * headDim]
    };
    std::vector<Layer> layers;
    int64_t length = 0; // positions stored

    explicit KvCache(int layerCount = 0) : layers(static_cast<size_t>(layerCount)) {}
};

} // namespace qm::llm
