#include "llm/KvCache.h"

#include <gtest/gtest.h>

namespace qm::llm {
namespace {

// Growing past the first allocation moves every layer's stored positions, keys in their blocks, values in rows.
TEST(KvCache, GrowingKeepsWhatIsStored) {
    const int64_t kvDim = 3;
    KvCache cache(2, kvDim);
    const int64_t stored = 37; // ends inside a block of keys
    cache.resize(stored);
    const int64_t first = cache.capacity();
    const auto key = [](size_t l, int64_t p, int64_t i) { return float(l * 10000 + p * 10 + i); };
    const auto at = [&](int64_t p, int64_t i) {
        return (p / KvCache::keyBlock * kvDim + i) * KvCache::keyBlock + p % KvCache::keyBlock;
    };
    for (size_t l = 0; l < cache.layers.size(); ++l) {
        for (int64_t p = 0; p < stored; ++p) {
            for (int64_t i = 0; i < kvDim; ++i) {
                cache.layers[l].keys[at(p, i)] = key(l, p, i);
                cache.layers[l].values[p * kvDim + i] = -key(l, p, i);
            }
        }
    }
    cache.length = stored;

    cache.resize(first + 1);
    EXPECT_GT(cache.capacity(), first);
    for (size_t l = 0; l < cache.layers.size(); ++l) {
        for (int64_t p = 0; p < stored; ++p) {
            for (int64_t i = 0; i < kvDim; ++i) {
                ASSERT_EQ(cache.layers[l].keys[at(p, i)], key(l, p, i)) << l << " " << p;
                ASSERT_EQ(cache.layers[l].values[p * kvDim + i], -key(l, p, i)) << l << " " << p;
            }
        }
    }

    // Truncating forgets positions but keeps the room.
    const int64_t capacity = cache.capacity();
    cache.truncate(5);
    EXPECT_EQ(cache.length, 5);
    cache.resize(capacity);
    EXPECT_EQ(cache.capacity(), capacity);
    EXPECT_EQ(cache.layers[1].values[4 * kvDim], -key(1, 4, 0));
}

// A prompt that fills whole steps of the allocation still leaves room for an answer, so decoding one does not
// stop to copy every layer into a larger one.
TEST(KvCache, NewCacheLeavesRoomForAnAnswer) {
    for (const int64_t prompt : {1, 255, 256, 512, 700}) {
        KvCache cache(1, 4);
        cache.resize(prompt);
        EXPECT_GE(cache.capacity(), prompt + 256) << prompt;
    }
}

} // namespace
} // namespace qm::llm
