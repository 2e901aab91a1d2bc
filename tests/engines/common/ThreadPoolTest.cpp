#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

TEST(ThreadPool, CoversEveryIndexOnceForAnyCountAndSize) {
    for (unsigned threads : {1u, 3u, 8u}) {
        qm::ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(1000)}) {
            std::vector<std::atomic<int>> hits(count);
            for (int round = 0; round < 20; ++round) {
                pool.parallelFor(count, [&](size_t begin, size_t end) {
                    ASSERT_LE(begin, end);
                    for (size_t i = begin; i < end; ++i) {
                        hits[i]++;
                    }
                });
            }
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(hits[i], 20) << "threads " << threads << " count " << count << " index " << i;
            }
        }
    }
}

TEST(ThreadPool, RethrowsAfterAllRangesFinish) {
    qm::ThreadPool pool(4);
    std::atomic<int> finished{0};
    EXPECT_THROW(pool.parallelFor(4,
                                  [&](size_t begin, size_t) {
                                      if (begin == 2) {
                                          throw std::runtime_error("boom");
                                      }
                                      finished++;
                                  }),
                 std::runtime_error);
    EXPECT_EQ(finished, 3);
    // The pool stays usable.
    std::atomic<size_t> sum{0};
    pool.parallelFor(100, [&](size_t b, size_t e) { sum += e - b; });
    EXPECT_EQ(sum, 100u);
}

// Calls that find the workers still spinning and calls that find them asleep (pauses longer than the spin)
// both run every range; a lost wake-up would hang here.
TEST(ThreadPool, WakesWorkersWhetherSpinningOrAsleep) {
    qm::ThreadPool pool(4);
    for (int round = 0; round < 60; ++round) {
        if (round % 3 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::atomic<size_t> sum{0};
        pool.parallelFor(64, [&](size_t b, size_t e) { sum += e - b; });
        ASSERT_EQ(sum, 64u) << "round " << round;
    }
}
