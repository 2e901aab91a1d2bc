#pragma once

// A fixed set of worker threads for data-parallel loops.
//
//   qm::ThreadPool pool;                                   // all cores
//   pool.parallelFor(rows, [&](size_t begin, size_t end) { for (size_t r = begin; r < end; ++r) work(r); });
//
// parallelFor may be called from one thread at a time (calls from several threads are serialised); the body must
// not call parallelFor on the same pool. [0, count) is cut into several contiguous parts per thread, and each
// thread (the caller included) starts on a block of its own; whoever runs out of parts takes the next unclaimed
// part of another thread's block, so a thread the scheduler of a busy machine has not run yet, or has taken off
// its core, holds the call up by one small part at most. Which thread runs which range, and how many ranges there
// are, changes from call to call: a body's result must depend only on the indices it is given.
// Between calls close together (the steps of a decoded token, the serial stretches of a prompt) workers and caller
// spin instead of sleeping, so a step costs no futex wake-up; after a few milliseconds without a call the workers
// sleep and use no CPU.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

class ThreadPool {
public:
    // threads 0: one per core this process may run on (its affinity mask, as taskset or a cgroup set it).
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return threads_; }
    // The cores this process may run on: more threads than these only take turns on them.
    static unsigned availableCores();

    // Splits [0, count) into contiguous ranges, runs body(begin, end) on the workers and the caller, each index in
    // exactly one range. Rethrows the first exception a body threw once every range has finished.
    void parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& body);

private:
    // One thread's share of the shared state, each word on a cache line of its own so that a thread claiming
    // from its block or reporting a part does not slow down the others.
    struct alignas(64) Slot {
        // The thread's block of the current call's parts: the next unclaimed part (low 32 bits) and the end of
        // the block (high 32 bits), in one word so that a claim from another call's block is seen as such.
        std::atomic<uint64_t> next{0};
        // Parts this thread has finished since the pool started; written by this thread only.
        alignas(64) std::atomic<uint64_t> finished{0};
    };

    void workerLoop(unsigned self);
    void work(unsigned self);
    void runPart(uint32_t part);
    uint64_t finishedParts() const;
    void wakeCallerIfDone();

    unsigned threads_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
    std::mutex callMutex_;

    // Written by the caller before it hands out the parts; read by whoever claims one.
    const std::function<void(size_t, size_t)>* body_ = nullptr;
    size_t count_ = 0;
    uint32_t parts_ = 0;
    std::mutex errorMutex_;
    std::exception_ptr error_;

    // Parts handed out since the pool started: a call has finished when every slot's finished parts add up to it.
    alignas(64) std::atomic<uint64_t> target_{0};
    // Counts calls; the workers spin on it, then sleep on it as a futex.
    alignas(64) std::atomic<uint32_t> generation_{0};
    std::atomic<uint32_t> sleepers_{0};
    std::atomic<bool> stopping_{false};
    // The caller sleeps on doneSignal_ when a call outlasts its spin; a worker that finishes the last part bumps it.
    alignas(64) std::atomic<bool> callerSleeping_{false};
    std::atomic<uint32_t> doneSignal_{0};
};

} // namespace qm
