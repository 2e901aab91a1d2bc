#include "common/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_PAUSE() _mm_pause()
#else
#define QM_PAUSE() std::this_thread::yield()
#endif

namespace qm {

namespace {

// Parts per thread: enough that threads which finish early take over most of a late thread's share, few
// enough that claiming them costs nothing next to the work.
constexpr unsigned partsPerThread = 4;
// Waiting threads first spin on the pause instruction, which bridges the gaps between the steps of a decoded token
// at no cost in latency; then they give their core to whoever else wants it between looks (a worker of this
// pool that the scheduler took off its core, another program), which bridges a prompt's serial stretches; after
// that they sleep, so an idle engine uses no CPU.
constexpr auto pauseBudget = std::chrono::microseconds(100);
constexpr auto spinBudget = std::chrono::microseconds(2000);

using Clock = std::chrono::steady_clock;

template <typename Ready> bool spinUntil(Ready ready) {
    const auto start = Clock::now();
    for (unsigned i = 1;; ++i) {
        if (ready()) {
            return true;
        }
        QM_PAUSE();
        if (i % 64 == 0 && Clock::now() - start > pauseBudget) {
            break;
        }
    }
    while (Clock::now() - start < spinBudget) {
        if (ready()) {
            return true;
        }
        std::this_thread::yield();
    }
    return ready();
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    word.wait(expected);
#endif
}

void futexWake(std::atomic<uint32_t>& word, int threads) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0);
#else
    (void)threads;
    word.notify_all();
#endif
}

constexpr uint32_t low(uint64_t word) {
    return uint32_t(word);
}
constexpr uint32_t high(uint64_t word) {
    return uint32_t(word >> 32);
}

} // namespace

ThreadPool::ThreadPool(unsigned threads)
    : threads_(threads == 0 ? availableCores() : threads), slots_(new Slot[threads_]) {
    for (unsigned i = 1; i < threads_; ++i) {
        workers_.emplace_back([this, i] { workerLoop(i); });
    }
}

unsigned ThreadPool::availableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return unsigned(CPU_COUNT(&set));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    generation_.fetch_add(1);
    futexWake(generation_, INT_MAX);
    for (auto& t : workers_) {
        t.join();
    }
}

uint64_t ThreadPool::finishedParts() const {
    uint64_t total = 0;
    for (unsigned i = 0; i < threads_; ++i) {
        total += slots_[i].finished.load();
    }
    return total;
}

void ThreadPool::wakeCallerIfDone() {
    // Against the caller's fence before it sleeps: either it sees every part finished, or this sees it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (callerSleeping_.load(std::memory_order_relaxed) && finishedParts() == target_.load()) {
        doneSignal_.fetch_add(1);
        futexWake(doneSignal_, 1);
    }
}

void ThreadPool::runPart(uint32_t part) {
    const size_t size = count_ / parts_, rest = count_ % parts_;
    const size_t begin = part * size + std::min<size_t>(part, rest);
    const size_t end = begin + size + (part < rest ? 1 : 0);
    try {
        (*body_)(begin, end);
    } catch (...) {
        std::lock_guard lock(errorMutex_);
        if (!error_) {
            error_ = std::current_exception();
        }
    }
}

void ThreadPool::work(unsigned self) {
    Slot& mine = slots_[self];
    uint64_t finished = mine.finished.load(std::memory_order_relaxed);
    // The own block first, then the other blocks' leftovers, nearest first.
    for (unsigned k = 0; k < threads_; ++k) {
        Slot& slot = slots_[(self + k) % threads_];
        if (k > 0) {
            const uint64_t seen = slot.next.load(std::memory_order_relaxed);
            if (low(seen) >= high(seen)) {
                continue;
            }
        }
        // A part below its block's end is one of the current call's: the call cannot finish before this thread
        // reports it. Parts are reported a block at a time, as one store to a line the caller reads: reporting
        // each one made every part wait for that line.
        const uint64_t before = finished;
        for (uint64_t ticket = slot.next.fetch_add(1, std::memory_order_acq_rel); low(ticket) < high(ticket);
             ticket = slot.next.fetch_add(1, std::memory_order_acq_rel)) {
            runPart(low(ticket));
            ++finished;
        }
        if (finished != before) {
            mine.finished.store(finished, std::memory_order_release);
        }
    }
    wakeCallerIfDone();
}

void ThreadPool::workerLoop(unsigned self) {
#if defined(__linux__)
    // A woken worker then waits for the next tick or a free core instead of preempting the thread that woke it:
    // the caller, who would otherwise sit off its core while the worker spins in its place. Advice only.
    const sched_param none{};
    sched_setscheduler(0, SCHED_BATCH, &none);
#endif
    uint32_t seen = 0;
    for (;;) {
        const auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
        if (!spinUntil(moved)) {
            // Counted before the last look at the generation, so a caller that bumps it after sees a sleeper.
            sleepers_.fetch_add(1);
            while (!moved()) {
                futexWait(generation_, seen);
            }
            sleepers_.fetch_sub(1);
            // The caller wakes one worker and each woken worker two more, so the caller's own part starts after
            // one wake-up, not seven.
            if (sleepers_.load() > 0) {
                futexWake(generation_, 2);
            }
        }
        if (stopping_.load()) {
            return;
        }
        seen = generation_.load(std::memory_order_acquire);
        work(self);
    }
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& body) {
    if (count == 0) {
        return;
    }
    const uint32_t parts = uint32_t(std::min<size_t>(count, size_t(threads_) * partsPerThread));
    if (parts == 1 || threads_ == 1) {
        body(0, count);
        return;
    }
    std::lock_guard call(callMutex_);
    body_ = &body;
    count_ = count;
    parts_ = parts;
    error_ = nullptr;
    // Blocks rounded up, so that with fewer parts than threads the caller still has one of its own.
    for (unsigned s = 0; s < threads_; ++s) {
        const uint64_t begin = (uint64_t(parts) * s + threads_ - 1) / threads_;
        const uint64_t end = (uint64_t(parts) * (s + 1) + threads_ - 1) / threads_;
        slots_[s].next.store(end << 32 | begin, std::memory_order_release);
    }
    const uint64_t target = target_.load(std::memory_order_relaxed) + parts;
    target_.store(target, std::memory_order_relaxed);
    generation_.store(generation_.load(std::memory_order_relaxed) + 1);
    if (sleepers_.load() > 0) {
        futexWake(generation_, 1);
    }
    work(0);
    const auto finished = [&] { return finishedParts() == target; };
    if (!spinUntil(finished)) {
        callerSleeping_.store(true, std::memory_order_relaxed);
        for (;;) {
            const uint32_t signal = doneSignal_.load();
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (finished()) {
                break;
            }
            futexWait(doneSignal_, signal);
        }
        callerSleeping_.store(false, std::memory_order_relaxed);
    }
    std::exception_ptr error;
    {
        std::lock_guard lock(errorMutex_);
        error = error_;
        error_ = nullptr;
        body_ = nullptr;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace qm
