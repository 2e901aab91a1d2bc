#pragma once

// A fixed set of worker threads for data-parallel loops.
//
//   qm::ThreadPool pool;                                   // all cores
//   pool.parallelFor(rows, [&](size_t begin, size_t end) { for (size_t r = begin; r < end; ++r) work(r); });
//
// parallelFor may be called from one thread at a time (calls from several threads are serialised); the
// body must not call parallelFor on the same pool. Ranges go to whichever thread is free first (the caller
// included), so a worker the scheduler of a busy machine has not run yet holds nobody up. Between calls close together
// (the small steps of one decoded token) workers and caller spin briefly instead of sleeping, so a step costs no futex
// wake-up; after that they sleep on a condition variable and use no CPU.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

class ThreadPool {
public:
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return unsigned(workers_.size()) + 1; }

    // Splits [0, count) into contiguous ranges, runs body(begin, end) on the workers and the caller.
    // Rethrows the first exception a body threw once every range has finished.
    void parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& body);

private:
    void workerLoop();
    void claimParts(uint64_t generation);
    void runPart(unsigned part, unsigned parts);

    std::vector<std::thread> workers_;
    std::mutex callMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t, size_t)>* body_ = nullptr;
    size_t count_ = 0;
    // A call's generation (high 32 bits), part count and next unclaimed part (16 bits each), in one word:
    // parts go to whichever thread claims them first, and never to a thread that saw another call.
    std::atomic<uint64_t> ticket_{0};
    std::atomic<unsigned> pending_{0};
    std::atomic<unsigned> sleepers_{0};
    std::atomic<bool> callerSleeping_{false};
    std::atomic<bool> stopping_{false};
    std::exception_ptr error_;
};

} // namespace qm
