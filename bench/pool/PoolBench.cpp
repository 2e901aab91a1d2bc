// What one parallelFor costs the engines: an empty call, a call after a serial stretch of the caller (the
// workers may have gone to sleep), and a call that streams 2 MB of fresh memory (a decoded token's
// matrix-vector product), each also while another thread keeps one core busy. Streaming is set against the
// same run's one-thread time and the machine's read bandwidth; the last line is the CPU the idle pool uses.
//
//     pool_bench [threads]

#include "PoolBandwidth.h"
#include "common/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using qm::ThreadPool;
using Clock = std::chrono::steady_clock;

namespace {

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::string uptime() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

void spinFor(double us) {
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(us));
    while (Clock::now() < until) {
        _mm_pause();
    }
}

struct Stats {
    double median, mean, p90, worst;
};

Stats statsOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double s : samples) {
        total += s;
    }
    const size_t n = samples.size();
    return {samples[n / 2], total / double(n), samples[n * 9 / 10], samples.back()};
}

void print(const char* what, const Stats& s) {
    std::printf("%-44s median %8.2f  mean %8.2f  p90 %8.2f  worst %9.1f µs\n", what, s.median, s.mean, s.p90, s.worst);
}

// A thread of another program on one of the cores, for as long as it lives.
class BusyCore {
public:
    BusyCore()
        : thread_([this] {
              while (!stop_.load(std::memory_order_relaxed)) {
                  _mm_pause();
              }
          }) {}
    ~BusyCore() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr size_t bufferBytes = size_t(1) << 30;
constexpr size_t unitWords = 16 * 1024 / sizeof(int64_t); // a 16 KB piece, about one panel of a decoder's weights

// Each call reads the next `units` pieces of a buffer far larger than the caches, as a decoded token reads its
// weights: once, from memory.
class Stream {
public:
    explicit Stream(size_t units) : units_(units), words_(bufferBytes / sizeof(int64_t)), sums_(units) {
        for (size_t i = 0; i < words_.size(); ++i) {
            words_[i] = int64_t(i);
        }
    }
    size_t units() const { return units_; }
    size_t bytesPerCall() const { return units_ * unitWords * sizeof(int64_t); }

    // One call's range [begin, end) of pieces.
    void run(size_t begin, size_t end) {
        for (size_t u = begin; u < end; ++u) {
            sums_[u] = qm::bench::sumWords(words_.data() + base_ + u * unitWords, unitWords);
        }
    }
    void advance() {
        base_ += units_ * unitWords;
        if (base_ + units_ * unitWords > words_.size()) {
            base_ = 0;
        }
    }

private:
    size_t units_;
    std::vector<int64_t> words_;
    std::vector<int64_t> sums_;
    size_t base_ = 0;
};

std::vector<double> emptyCalls(ThreadPool& pool, size_t count, int calls, double gapUs) {
    std::vector<double> samples;
    samples.reserve(size_t(calls));
    std::atomic<size_t> sink{0};
    for (int i = 0; i < calls; ++i) {
        if (gapUs > 0) {
            spinFor(gapUs);
        }
        const auto start = Clock::now();
        pool.parallelFor(count, [&](size_t b, size_t e) { sink.fetch_add(e - b, std::memory_order_relaxed); });
        samples.push_back(microseconds(Clock::now() - start));
    }
    return samples;
}

std::vector<double> streamCalls(ThreadPool& pool, Stream& stream, int calls) {
    std::vector<double> samples;
    samples.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        pool.parallelFor(stream.units(), [&](size_t b, size_t e) { stream.run(b, e); });
        samples.push_back(microseconds(Clock::now() - start));
        stream.advance();
    }
    return samples;
}

// CPU time of every thread but the main one (the pools' workers), from the scheduler's own count.
double workerCpuMs() {
    double total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) {
            continue;
        }
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        in >> ns;
        total += ns / 1e6;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    std::printf("pool of %u threads; %s\n", threads, uptime().c_str());
    ThreadPool pool(threads);
    ThreadPool single(1);
    const double roof = qm::bench::poolReadBandwidthGBs(pool), roof1 = qm::bench::poolReadBandwidthGBs(single);
    std::printf("read bandwidth: %.1f GB/s with %u threads, %.1f GB/s with one\n\n", roof, threads, roof1);
    const int calls = 20000;
    emptyCalls(pool, threads, 2000, 0); // warm-up
    print("empty call, count = threads", statsOf(emptyCalls(pool, threads, calls, 0)));
    print("empty call, count = 128", statsOf(emptyCalls(pool, 128, calls, 0)));
    for (double gap : {20.0, 200.0, 1000.0, 5000.0}) {
        const std::string what = "empty call after " + std::to_string(int(gap)) + " µs serial";
        print(what.c_str(), statsOf(emptyCalls(pool, 128, gap >= 1000 ? 300 : 3000, gap)));
    }
    {
        BusyCore busy;
        print("empty call, count = 128, one core busy", statsOf(emptyCalls(pool, 128, calls, 0)));
    }

    // 2 MB, about the query, key and value product of a decoded token of a 1.5B model: ~30 µs over all cores of
    // a quiet machine.
    Stream stream(128);
    const double mb = double(stream.bytesPerCall()) / 1e6;
    std::printf("\nstreaming %.2f MB per call in %zu pieces (%.1f µs at the read bandwidth)\n", mb, stream.units(),
                mb / roof * 1e3);
    streamCalls(single, stream, 200);
    const Stats one = statsOf(streamCalls(single, stream, 2000));
    print("one thread", one);
    streamCalls(pool, stream, 2000);
    const Stats all = statsOf(streamCalls(pool, stream, calls));
    print("all threads", all);
    Stats busyStats{};
    {
        BusyCore busy;
        busyStats = statsOf(streamCalls(pool, stream, calls));
        print("all threads, one core busy", busyStats);
    }
    const auto share = [&](const Stats& s) { return mb / s.mean * 1e3 / roof * 100; };
    std::printf("speed-up over one thread (means): %.2f, one core busy %.2f; read bandwidth share %.0f %%, busy "
                "%.0f %%\n",
                one.mean / all.mean, one.mean / busyStats.mean, share(all), share(busyStats));

    // An idle engine's pool must give its cores back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = workerCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("\nCPU used by the idle pool's workers over 1 s: %.3f ms; %s\n", workerCpuMs() - before,
                uptime().c_str());
    return 0;
}
