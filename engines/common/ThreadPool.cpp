#include "common/ThreadPool.h"

#include <algorithm>

namespace qm {

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    for (unsigned i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i] { workerLoop(i); });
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

void ThreadPool::runPart(unsigned part) {
    const size_t begin = count_ * part / parts_;
    const size_t end = count_ * (part + 1) / parts_;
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

void ThreadPool::workerLoop(unsigned index) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            if (index >= parts_) {
                continue;
            }
        }
        runPart(index);
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) {
            done_.notify_one();
        }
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
    {
        std::lock_guard lock(mutex_);
        body_ = &body;
        count_ = count;
        parts_ = parts;
        pending_ = parts - 1;
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    runPart(0);
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
        error = error_;
        error_ = nullptr;
        body_ = nullptr;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace qm
