#include "common/ThreadPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_PAUSE() _mm_pause()
#else
#define QM_PAUSE() std::this_thread::yield()
#endif

namespace qm {

namespace {

// Long enough to bridge the gap between two steps of a token (tens of microseconds), short enough that an
// idle pool gives its cores back almost at once.
constexpr auto spinBudget = std::chrono::microseconds(200);

template <typename Ready> bool spinUntil(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + spinBudget;
    for (unsigned i = 1;; ++i) {
        if (ready()) {
            return true;
        }
        QM_PAUSE();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
}

} // namespace

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    for (unsigned i = 1; i < threads; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        t.join();
    }
}

void ThreadPool::runPart(unsigned part, unsigned parts) {
    const size_t begin = count_ * part / parts;
    const size_t end = count_ * (part + 1) / parts;
    if (begin < end) {
        try {
            (*body_)(begin, end);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
        }
    }
}

void ThreadPool::claimParts(uint64_t generation) {
    for (;;) {
        uint64_t ticket = ticket_.load();
        const unsigned parts = unsigned(ticket >> 16 & 0xffff), next = unsigned(ticket & 0xffff);
        if (ticket >> 32 != generation || next >= parts) {
            return;
        }
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1)) {
            continue;
        }
        runPart(next, parts);
        if (pending_.fetch_sub(1) == 1 && callerSleeping_.load()) {
            std::lock_guard lock(mutex_);
            done_.notify_one();
        }
    }
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        const auto ready = [&] { return stopping_.load() || ticket_.load() >> 32 != seen; };
        if (!spinUntil(ready)) {
            std::unique_lock lock(mutex_);
            // Counted before the last look at the ticket, so a caller that publishes after it sees a sleeper.
            sleepers_.fetch_add(1);
            wake_.wait(lock, ready);
            sleepers_.fetch_sub(1);
        }
        if (stopping_) {
            return;
        }
        seen = ticket_.load() >> 32;
        claimParts(seen);
    }
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& body) {
    if (count == 0) {
        return;
    }
    const unsigned parts = unsigned(std::min<size_t>(count, size()));
    if (parts == 1) {
        body(0, count);
        return;
    }
    std::lock_guard call(callMutex_);
    body_ = &body;
    count_ = count;
    error_ = nullptr;
    pending_.store(parts);
    const uint64_t generation = (ticket_.load() >> 32) + 1;
    ticket_.store(generation << 32 | uint64_t(parts) << 16);
    if (sleepers_.load() > 0) {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // The caller takes parts too, so a worker the scheduler has not run yet delays nobody.
    claimParts(generation);
    const auto finished = [&] { return pending_.load() == 0; };
    if (!spinUntil(finished)) {
        std::unique_lock lock(mutex_);
        callerSleeping_.store(true);
        done_.wait(lock, finished);
        callerSleeping_.store(false);
    }
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = error_;
        error_ = nullptr;
        body_ = nullptr;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace qm
