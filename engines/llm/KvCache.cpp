#include "llm/KvCache.h"

#include <algorithm>

namespace qm::llm {

namespace {

// A new cache takes room for the answer after its prompt, at least a step past it (a formatting's prompt and its
// answer fit in one allocation: growing means a new allocation and a copy of every layer, over a tenth of a second
// for a 1.5B model at 512 positions), and its pages are mapped a few dozen positions ahead of the sequence:
// mapping them all at once would cost the room never used, and one page fault at a time costs more than the
// decoding step that causes it.
constexpr int64_t capacityStep = 256;
constexpr int64_t mappedStep = 64;

} // namespace

void KvCache::resize(int64_t positions) {
    if (positions > capacity_) {
        const int64_t capacity =
            std::max((positions + 2 * capacityStep - 1) / capacityStep * capacityStep, 2 * capacity_);
        FloatBuffer storage(static_cast<size_t>(2 * capacity * kvDim) * layers.size(), false);
        std::vector<Layer> moved(layers.size());
        for (size_t l = 0; l < layers.size(); ++l) {
            moved[l].keys = storage.data() + static_cast<int64_t>(l) * 2 * capacity * kvDim;
            moved[l].values = moved[l].keys + capacity * kvDim;
        }
        std::swap(storage, storage_);
        std::swap(moved, layers);
        capacity_ = capacity;
        mapped_ = 0;
        map(positions);
        const int64_t keyFloats = (length + keyBlock - 1) / keyBlock * keyBlock * kvDim;
        for (size_t l = 0; l < layers.size() && length > 0; ++l) {
            std::copy_n(moved[l].keys, keyFloats, layers[l].keys);
            std::copy_n(moved[l].values, length * kvDim, layers[l].values);
        }
    }
    map(positions);
}

void KvCache::map(int64_t positions) {
    if (positions <= mapped_) {
        return;
    }
    const int64_t target = std::min(capacity_, (positions + mappedStep - 1) / mappedStep * mappedStep);
    for (const Layer& layer : layers) {
        for (const float* part : {layer.keys, layer.values}) {
            const auto offset = static_cast<size_t>(part - storage_.data());
            storage_.populate(offset + static_cast<size_t>(mapped_ * kvDim),
                              offset + static_cast<size_t>(target * kvDim));
        }
    }
    mapped_ = target;
}

} // namespace qm::llm
