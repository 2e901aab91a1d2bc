#include "llm/KvCache.h"

#include <algorithm>

namespace qm::llm {

void KvCache::resize(int64_t positions) {
    if (positions <= capacity_) {
        return;
    }
    const int64_t capacity = std::max((positions + keyBlock - 1) / keyBlock * keyBlock, 2 * capacity_);
    const int64_t perLayer = capacity * kvDim;
    FloatBuffer storage(static_cast<size_t>(2 * perLayer) * layers.size());
    const int64_t keyFloats = (length + keyBlock - 1) / keyBlock * keyBlock * kvDim;
    for (size_t l = 0; l < layers.size(); ++l) {
        float* keys = storage.data() + static_cast<int64_t>(l) * 2 * perLayer;
        float* values = keys + perLayer;
        if (length > 0) {
            std::copy_n(layers[l].keys, keyFloats, keys);
            std::copy_n(layers[l].values, length * kvDim, values);
        }
        layers[l] = {keys, values};
    }
    storage_ = std::move(storage);
    capacity_ = capacity;
}

} // namespace qm::llm
