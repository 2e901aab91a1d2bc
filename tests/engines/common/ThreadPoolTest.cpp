#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Waits for `ready`, failing instead of hanging when it does not come.
template <typename Ready> bool pollFor(Ready ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// Ranges are contiguous, never empty, and together cover [0, count) exactly once, for counts below, at and far
// above the number of parts a pool hands out, on pools smaller and larger than the machine.
TEST(ThreadPool, RangesCoverEveryIndexOnce) {
    for (unsigned threads : {1u, 3u, 8u, 13u}) {
        qm::ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(8), size_t(9), size_t(100),
                             size_t(1000), size_t(100003)}) {
            for (int round = 0; round < 10; ++round) {
                std::mutex mutex;
                std::vector<std::pair<size_t, size_t>> ranges;
                pool.parallelFor(count, [&](size_t begin, size_t end) {
                    std::lock_guard lock(mutex);
                    ranges.emplace_back(begin, end);
                });
                std::sort(ranges.begin(), ranges.end());
                size_t covered = 0;
                for (const auto& [begin, end] : ranges) {
                    ASSERT_EQ(begin, covered) << "threads " << threads << " count " << count;
                    ASSERT_LT(begin, end) << "threads " << threads << " count " << count;
                    covered = end;
                }
                ASSERT_EQ(covered, count) << "threads " << threads;
            }
        }
    }
}

// One range that cannot finish until every other index is done: the other threads must take the rest of its
// thread's share instead of waiting for it (as they must for a thread the scheduler has taken off its core).
TEST(ThreadPool, OthersTakeOverTheShareOfAStalledThread) {
    for (size_t count : {size_t(8), size_t(64), size_t(1000)}) {
        qm::ThreadPool pool(4);
        std::atomic<size_t> done{0};
        std::atomic<bool> stalled{false};
        bool sawEveryOther = false;
        pool.parallelFor(count, [&](size_t begin, size_t end) {
            if (!stalled.exchange(true)) {
                sawEveryOther = pollFor([&] { return done.load() == count - (end - begin); });
            }
            done += end - begin;
        });
        EXPECT_TRUE(sawEveryOther) << "count " << count;
        EXPECT_EQ(done, count);
    }
}

// With many parts, several throwing: one of the exceptions comes back, only after every range has run, and the
// pool stays usable.
TEST(ThreadPool, RethrowsOneExceptionAfterAllRangesFinish) {
    for (unsigned threads : {1u, 4u, 8u}) {
        qm::ThreadPool pool(threads);
        std::vector<std::atomic<int>> hits(1000);
        try {
            pool.parallelFor(hits.size(), [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    hits[i]++;
                }
                if (begin % 3 == 0) {
                    throw std::runtime_error("range at " + std::to_string(begin));
                }
            });
            ADD_FAILURE() << "no exception, threads " << threads;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("range at ", 0), 0u);
        }
        for (size_t i = 0; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i], 1) << "threads " << threads << " index " << i;
        }
        std::atomic<size_t> sum{0};
        pool.parallelFor(100, [&](size_t b, size_t e) { sum += e - b; });
        EXPECT_EQ(sum, 100u);
    }
}

// Two threads calling one pool: each call covers its own range once and the two never run at the same time.
TEST(ThreadPool, SerialisesCallsFromTwoThreads) {
    qm::ThreadPool pool(4);
    std::atomic<int> inside[2] = {0, 0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> complete[2] = {0, 0};
    const auto caller = [&](int id, size_t count) {
        for (int round = 0; round < 300; ++round) {
            std::atomic<size_t> sum{0};
            pool.parallelFor(count, [&](size_t b, size_t e) {
                inside[id]++;
                if (inside[1 - id].load() != 0) {
                    overlapped = true;
                }
                sum += e - b;
                inside[id]--;
            });
            complete[id] += sum == count ? 1 : 0;
        }
    };
    std::thread a(caller, 0, size_t(37));
    std::thread b(caller, 1, size_t(500));
    a.join();
    b.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(complete[0], 300);
    EXPECT_EQ(complete[1], 300);
}

// Calls that find the workers still spinning and calls that find them asleep (pauses longer than the spin) both
// run every range; a lost wake-up of a worker or of the caller would hang here.
TEST(ThreadPool, WakesWorkersAndCallerWhetherSpinningOrAsleep) {
    qm::ThreadPool pool(4);
    for (int round = 0; round < 60; ++round) {
        if (round % 3 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? 2 : 20));
        }
        std::atomic<size_t> sum{0};
        std::atomic<bool> slept{false};
        const auto caller = std::this_thread::get_id();
        pool.parallelFor(64, [&](size_t b, size_t e) {
            // Now and then a worker's range outlasts the caller's spin, so that it sleeps until that range ends.
            if (round % 5 == 4 && std::this_thread::get_id() != caller && !slept.exchange(true)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sum += e - b;
        });
        ASSERT_EQ(sum, 64u) << "round " << round;
    }
}

// A default pool has one thread per core the process may run on, not per core of the machine: under taskset or
// a cpuset, more threads only take turns.
TEST(ThreadPool, DefaultSizeFollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = qm::ThreadPool::availableCores();
    const unsigned pinnedPool = qm::ThreadPool().size();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(pinnedPool, 1u);
    EXPECT_EQ(qm::ThreadPool::availableCores(), unsigned(CPU_COUNT(&all)));
}
