// The weight products alone, on random 4-bit weights in the shapes of one decoder layer of a catalogue model:
// a prompt's products (multiply-adds per second, and their share of the machine's integer peak at three activation
// bytes, measured in the same run) and decoding's matrix-vector products over a model's worth of layers (bytes
// read per second, against the read bandwidth measured in the same run).
//
//     packed_bench [model-name-substring] [threads...]

#include "PoolBandwidth.h"
#include "Random.h"
#include "llm/PackedKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qm;
using namespace qm::llm;

namespace {

struct Shape {
    const char* name;
    int hidden, intermediate, layers, heads, kvHeads;
    bool fusedGateUp; // Phi-3 stores gate and up as one matrix; Qwen2's are fused at load
};

const Shape shapes[] = {
    {"Qwen2.5-0.5B", 896, 4864, 24, 14, 2, true},
    {"Qwen2.5-1.5B", 1536, 8960, 28, 12, 2, true},
    {"Phi-3.5-mini", 3072, 8192, 32, 32, 32, true},
};

using bench::nextRandom;

PackedMatrix randomPacked(int64_t rows, int64_t cols, ThreadPool& pool) {
    const int groupSize = 64;
    std::vector<uint32_t> words(static_cast<size_t>(rows * cols / 8));
    for (uint32_t& w : words) {
        w = static_cast<uint32_t>(nextRandom());
    }
    const size_t groups = static_cast<size_t>(rows * cols / groupSize);
    std::vector<float> scales(groups, 0.01f);
    std::vector<float> biases(groups, -0.075f);
    const QuantizedMatrix q =
        QuantizedMatrix::own(std::move(words), std::move(scales), std::move(biases), rows, cols, 4, groupSize);
    return PackedMatrix::pack({&q}, pool);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Byte products per second of vpdpbusd on registers alone, on every thread of the pool at once.
__attribute__((target("avx512f,avx512vnni"))) int64_t dotLoop(int64_t rounds) {
    __m512i acc[24];
    for (__m512i& a : acc) {
        a = _mm512_setzero_si512();
    }
    const __m512i u = _mm512_set1_epi32(0x01020304);
    const __m512i s = _mm512_set1_epi32(0x05060708);
    for (int64_t i = 0; i < rounds; ++i) {
        for (__m512i& a : acc) {
            a = _mm512_dpbusd_epi32(a, u, s);
        }
    }
    __m512i total = acc[0];
    for (int i = 1; i < 24; ++i) {
        total = _mm512_add_epi32(total, acc[i]);
    }
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, total);
    return lanes[0] + lanes[15];
}

double integerPeak(ThreadPool& pool) {
    const int64_t rounds = int64_t{1} << 22;
    std::atomic<int64_t> sink{0};
    double best = 0.0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(pool.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                sink += dotLoop(rounds);
            }
        });
        best = std::max(best, double(pool.size()) * double(rounds) * 24 * 64 / seconds(start));
    }
    return best;
}

struct Product {
    const char* name;
    int64_t rows, cols;
};

void run(const Shape& shape, unsigned threads) {
    ThreadPool pool(threads);
    const double peak = integerPeak(pool) / 3.0; // multiply-adds per second at three activation bytes
    const double roof = qm::bench::poolReadBandwidthGBs(pool);
    const int64_t hidden = shape.hidden;
    const int64_t hd = hidden / shape.heads;
    const Product products[] = {
        {"qkv", int64_t{shape.heads + 2 * shape.kvHeads} * hd, hidden},
        {"o", hidden, int64_t{shape.heads} * hd},
        {"gate/up", 2 * int64_t{shape.intermediate}, hidden},
        {"down", hidden, shape.intermediate},
    };
    std::vector<PackedMatrix> layer;
    for (const Product& p : products) {
        layer.push_back(randomPacked(p.rows, p.cols, pool));
    }

    std::printf("%s, %u threads: integer peak %.0f G multiply-adds/s at three bytes, read %.1f GB/s\n", shape.name,
                threads, peak / 1e9, roof);
    const int64_t prompt = 512;
    double totalMacs = 0.0;
    double totalSeconds = 0.0;
    QuantizedActivations a;
    for (size_t i = 0; i < layer.size(); ++i) {
        const PackedMatrix& w = layer[i];
        std::vector<float> x(size_t(prompt * w.cols()));
        for (float& v : x) {
            v = float(int64_t(nextRandom() % 2001) - 1000) / 1000.0f;
        }
        std::vector<float> y(size_t(prompt * w.rows()));
        double best = 1e9;
        double bestQuantize = 1e9;
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            a.quantize(x.data(), prompt, w.cols(), w.groupSize(), pool, packed::layoutFor(packed::prefillIsa()));
            bestQuantize = std::min(bestQuantize, seconds(start));
            start = std::chrono::steady_clock::now();
            packed::multiply(w, a, y.data(), pool, packed::prefillIsa());
            best = std::min(best, seconds(start));
        }
        const double macs = double(prompt) * double(w.rows()) * double(w.cols());
        totalMacs += macs;
        totalSeconds += best + bestQuantize;
        std::printf("  prompt %lld  %-8s %5lld x %5lld: %7.2f ms (%4.0f G/s, %3.0f%% of peak), quantise %5.2f ms\n",
                    static_cast<long long>(prompt), products[i].name, static_cast<long long>(w.rows()),
                    static_cast<long long>(w.cols()), best * 1e3, macs / best / 1e9, 100.0 * macs / best / peak,
                    bestQuantize * 1e3);
    }
    std::printf("  prompt %lld, one layer: %.2f ms with quantisation = %.0f G multiply-adds/s (%3.0f%% of peak)\n",
                static_cast<long long>(prompt), totalSeconds * 1e3, totalMacs / totalSeconds / 1e9,
                100.0 * totalMacs / totalSeconds / peak);

    // Decoding: every layer's matrices once per token, far more than the caches hold.
    std::vector<PackedMatrix> model;
    size_t bytes = 0;
    for (int l = 0; l < shape.layers; ++l) {
        for (const Product& p : products) {
            model.push_back(randomPacked(p.rows, p.cols, pool));
            bytes += model.back().byteSize();
        }
    }
    std::vector<float> x(size_t(std::max<int64_t>(shape.intermediate, hidden)), 0.5f);
    std::vector<float> y(size_t(2 * shape.intermediate + hidden * 2));
    double best = 1e9;
    for (int round = 0; round < 8; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const PackedMatrix& w : model) {
            a.quantize(x.data(), 1, w.cols(), w.groupSize(), pool, packed::layoutFor(packed::decodeIsa()));
            packed::multiply(w, a, y.data(), pool, packed::decodeIsa());
        }
        best = std::min(best, seconds(start));
    }
    std::printf("  decode, %d layers (%.0f MB): %.2f ms = %.1f GB/s (%3.0f%% of read)\n", shape.layers,
                double(bytes) / 1e6, best * 1e3, double(bytes) / best / 1e9, 100.0 * double(bytes) / best / 1e9 / roof);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("integer kernels: %s; %u cores\n", packed::choiceSummary().c_str(), cores);
    std::vector<unsigned> threads;
    for (int i = 2; i < argc; ++i) {
        threads.push_back(unsigned(std::max(1, std::atoi(argv[i]))));
    }
    if (threads.empty()) {
        threads = {1, cores};
    }
    for (const Shape& shape : shapes) {
        if (argc > 1 && !std::strstr(shape.name, argv[1])) {
            continue;
        }
        for (unsigned t : threads) {
            run(shape, t);
        }
    }
    return 0;
}
