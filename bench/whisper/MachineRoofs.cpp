#include "MachineRoofs.h"

#include "common/Gemm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qm::bench {

float fmaLoop512(long iterations);
float fmaLoop256(long iterations);
float readLoop512(const float* data, size_t count);
float bf16DotLoop512(long iterations);
float amxBf16Loop(long iterations);

namespace {

std::atomic<float> sink{0};

double secondsOf(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs body(thread) on `threads` threads started together; returns the wall time.
template <typename Body> double timedOnThreads(unsigned threads, Body body) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t) {
        team.emplace_back([&, t] {
            ready++;
            while (!go.load()) {
            }
            body(t);
        });
    }
    while (ready.load() < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : team) {
        t.join();
    }
    return secondsOf(start);
}

// Best of three rounds of loop(iterations) on `threads` threads, calibrated to about `seconds` each.
template <typename Loop> double peakOf(unsigned threads, double seconds, double perIteration, Loop loop) {
    long iterations = 1 << 16;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        loop(iterations);
        const double s = secondsOf(start);
        if (s > seconds / 10) {
            iterations = long(double(iterations) * seconds / s);
            break;
        }
        iterations *= 4;
    }
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const double s = timedOnThreads(threads, [&](unsigned) { loop(iterations); });
        best = std::max(best, perIteration * double(iterations) * threads / s / 1e9);
    }
    return best;
}

} // namespace

double fmaPeakGflops(unsigned threads, double seconds) {
    const GemmIsa isa = bestGemmIsa();
    const bool wide = isa >= GemmIsa::Avx512;
    // Flops per iteration: chains × lanes × 2.
    const double perIteration = wide ? 16 * 16 * 2 : isa == GemmIsa::Avx2 ? 12 * 8 * 2 : 0;
    if (perIteration == 0) {
        return 0;
    }
    return peakOf(threads, seconds, perIteration,
                  [&](long n) { sink = sink + (wide ? fmaLoop512(n) : fmaLoop256(n)); });
}

double bf16PeakGflops(unsigned threads, double seconds) {
    if (!gemmPrecisionSupported(GemmPrecision::Bf16)) {
        return 0;
    }
    return peakOf(threads, seconds, 16 * 16 * 4, [&](long n) { sink = sink + bf16DotLoop512(n); });
}

double amxBf16PeakGflops(unsigned threads, double seconds) {
    if (!gemmIsaSupported(GemmIsa::AmxBf16)) {
        return 0;
    }
    return peakOf(threads, seconds, 4 * 16 * 16 * 32 * 2, [&](long n) { sink = sink + amxBf16Loop(n); });
}

double readBandwidthGBs(unsigned threads, size_t bytes) {
    const size_t count = bytes / sizeof(float) / 64 * 64;
    std::unique_ptr<float[]> data(new float[count]);
    // Touched by the threads that read it, so its pages sit near them.
    timedOnThreads(threads, [&](unsigned t) {
        std::fill(data.get() + count * t / threads, data.get() + count * (t + 1) / threads, 1.0f);
    });
    const bool wide = bestGemmIsa() >= GemmIsa::Avx512;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const double s = timedOnThreads(threads, [&](unsigned t) {
            const size_t begin = count * t / threads / 64 * 64, end = count * (t + 1) / threads / 64 * 64;
            float sum = 0;
            if (wide) {
                sum = readLoop512(data.get() + begin, end - begin);
            } else {
                for (size_t i = begin; i < end; i += 16) {
                    sum += data[i];
                }
            }
            sink = sink + sum;
        });
        best = std::max(best, double(count * sizeof(float)) / s / 1e9);
    }
    return best;
}

} // namespace qm::bench
