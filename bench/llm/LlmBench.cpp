// Prefill and decode speed of the language-model runtime on random 4-bit weights in the shapes of the catalogue
// models, for one thread and for all cores, with decode's effective memory bandwidth (weight bytes read per token
// times tokens per second).
//
//     llm_bench [model-name-substring]

#include "llm/Decoder.h"
#include "llm/MatrixKernels.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace qm;
using namespace qm::llm;

namespace {

struct Shape {
    const char* name;
    Architecture architecture;
    int hidden, intermediate, layers, heads, kvHeads, vocab;
    bool tied;
};

const Shape shapes[] = {
    {"Qwen2.5-0.5B-Instruct-4bit", Architecture::Qwen2, 896, 4864, 24, 14, 2, 151936, true},
    {"Qwen2.5-1.5B-Instruct-4bit", Architecture::Qwen2, 1536, 8960, 28, 12, 2, 151936, true},
    {"Phi-3.5-mini-instruct-4bit", Architecture::Phi3, 3072, 8192, 32, 32, 32, 32064, false},
};

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t nextRandom() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Linear randomLinear(int64_t rows, int64_t cols) {
    const int groupSize = 64;
    std::vector<uint32_t> words(static_cast<size_t>(rows * cols / 8));
    for (size_t i = 0; i < words.size(); i += 2) {
        const uint64_t r = nextRandom();
        words[i] = static_cast<uint32_t>(r);
        if (i + 1 < words.size()) {
            words[i + 1] = static_cast<uint32_t>(r >> 32);
        }
    }
    const size_t groups = static_cast<size_t>(rows * cols / groupSize);
    // Codes average 7.5: scale and bias keep the values near zero so activations stay finite.
    std::vector<float> scales(groups, 0.02f / std::sqrt(static_cast<float>(cols) / 1024.0f));
    std::vector<float> biases(groups, -7.5f * scales[0]);
    return Linear(
        QuantizedMatrix::own(std::move(words), std::move(scales), std::move(biases), rows, cols, 4, groupSize));
}

ModelConfig configOf(const Shape& s) {
    ModelConfig c;
    c.architecture = s.architecture;
    c.hiddenSize = s.hidden;
    c.intermediateSize = s.intermediate;
    c.layerCount = s.layers;
    c.headCount = s.heads;
    c.kvHeadCount = s.kvHeads;
    c.headDim = s.hidden / s.heads;
    c.vocabSize = s.vocab;
    c.tieWordEmbeddings = s.tied;
    c.rotaryDim = c.headDim;
    c.ropeTheta = s.architecture == Architecture::Qwen2 ? 1000000.0f : 10000.0f;
    if (s.architecture == Architecture::Phi3) {
        c.ropeShortFactor.assign(static_cast<size_t>(c.headDim / 2), 1.0f);
        c.ropeLongFactor.assign(static_cast<size_t>(c.headDim / 2), 4.0f);
        c.originalMaxPositions = 4096;
        c.ropeAttentionFactor = 1.19f;
    }
    c.quantization = {true, 4, 64};
    return c;
}

DecoderWeights randomWeights(const ModelConfig& c) {
    DecoderWeights w;
    const int64_t qDim = int64_t{c.headCount} * c.headDim;
    const int64_t kvDim = int64_t{c.kvHeadCount} * c.headDim;
    w.embed = randomLinear(c.vocabSize, c.hiddenSize);
    for (int l = 0; l < c.layerCount; ++l) {
        DecoderLayer layer;
        layer.inputNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
        layer.postNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
        layer.o = randomLinear(c.hiddenSize, qDim);
        layer.down = randomLinear(c.hiddenSize, c.intermediateSize);
        if (c.architecture == Architecture::Qwen2) {
            layer.q = randomLinear(qDim, c.hiddenSize);
            layer.k = randomLinear(kvDim, c.hiddenSize);
            layer.v = randomLinear(kvDim, c.hiddenSize);
            layer.qBias.assign(static_cast<size_t>(qDim), 0.0f);
            layer.kBias.assign(static_cast<size_t>(kvDim), 0.0f);
            layer.vBias.assign(static_cast<size_t>(kvDim), 0.0f);
            layer.gate = randomLinear(c.intermediateSize, c.hiddenSize);
            layer.up = randomLinear(c.intermediateSize, c.hiddenSize);
        } else {
            layer.qkv = randomLinear(qDim + 2 * kvDim, c.hiddenSize);
            layer.gateUp = randomLinear(2 * int64_t{c.intermediateSize}, c.hiddenSize);
        }
        w.layers.push_back(std::move(layer));
    }
    w.finalNorm.assign(static_cast<size_t>(c.hiddenSize), 1.0f);
    if (!c.tieWordEmbeddings) {
        w.lmHead = randomLinear(c.vocabSize, c.hiddenSize);
    }
    return w;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void run(const Shape& shape, unsigned threads) {
    openblas_set_num_threads(static_cast<int>(threads));
    ThreadPool pool(threads);
    const ModelConfig config = configOf(shape);
    Decoder decoder(config, randomWeights(config), pool);
    const size_t bytes = decoder.weights().bytesPerToken();

    const int prefillTokens = threads == 1 ? 128 : 512;
    std::vector<int32_t> prompt(static_cast<size_t>(prefillTokens));
    for (int32_t& t : prompt) {
        t = static_cast<int32_t>(nextRandom() % static_cast<uint64_t>(config.vocabSize));
    }
    KvCache cache = decoder.newCache();
    auto start = std::chrono::steady_clock::now();
    std::vector<float> logits = decoder.forward(prompt, cache);
    const double prefill = prefillTokens / seconds(start);

    const int decodeTokens = threads == 1 ? 16 : 64;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < decodeTokens; ++i) {
        const int32_t next[] = {static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin())};
        logits = decoder.forward(next, cache);
    }
    const double decode = decodeTokens / seconds(start);
    std::printf("%-28s threads %2u  weights %7.1f MB  prefill %8.1f tok/s (%d tokens)  decode %6.2f tok/s  "
                "bandwidth %6.2f GB/s\n",
                shape.name, threads, static_cast<double>(bytes) / 1e6, prefill, prefillTokens, decode,
                decode * static_cast<double>(bytes) / 1e9);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("AVX2 kernels: %s, %u cores\n", kernels::bestIsa() == kernels::Isa::Avx2 ? "yes" : "no", cores);
    for (const Shape& shape : shapes) {
        if (argc > 1 && !std::strstr(shape.name, argv[1])) {
            continue;
        }
        run(shape, 1);
        run(shape, cores);
    }
    return 0;
}
